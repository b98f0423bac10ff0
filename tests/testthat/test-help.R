# The help pages as a user reads them: rendered to text and to HTML, with
# no markdown or LaTeX left raw.

test_that("every help page renders as text and HTML without raw markup", {
  db <- tools::Rd_db("Velmora")
  expect_gt(length(db), 10)
  raw_markup <- c(
    "`" = "markdown code",
    "\\[[A-Za-z_.]+\\(\\)\\]" = "markdown link",
    "\\\\(frac|sum|kappa|theta|mathrm|qquad|top|hat)" = "LaTeX",
    "(^| )-as-cran" = "a dash lost from --as-cran"
  )
  for (name in names(db)) {
    text <- utils::capture.output(tools::Rd2txt(db[[name]], out = stdout(),
                                                options = list(underline_titles = FALSE)))
    for (pattern in names(raw_markup)) {
      hits <- grep(pattern, text, value = TRUE)
      expect_identical(hits, character(0), label = paste(name, "shows", raw_markup[[pattern]]))
    }
    html <- expect_silent(utils::capture.output(tools::Rd2HTML(db[[name]], out = stdout())))
    expect_true(any(grepl("<h2>", html)), label = name)
    # in text, bold renders as *word*; in HTML, asterisks can only be markdown left raw
    expect_identical(grep("\\*[A-Z][a-z]+\\*", html, value = TRUE), character(0),
                     label = paste(name, "shows markdown emphasis"))
  }
})

test_that("the methods users call have help of their own", {
  for (topic in c("print.velmora_bw", "plot.velmora_bw", "print.velmora_kda",
                  "predict.velmora_kda", "print.velmora_kda_cv", "plot.velmora_kda_cv",
                  "summary.velmora_bw", "as.data.frame.velmora_bw", "nobs.velmora_bw",
                  "summary.velmora_kda", "plot.velmora_kda", "nobs.velmora_kda",
                  "as.data.frame.velmora_kda_cv", "nobs.velmora_density",
                  "print.velmora_mix", "predict.velmora_mix", "plot.velmora_mix",
                  "logLik.velmora_mix", "simulate.velmora_mix")) {
    expect_gt(length(utils::help(topic, package = "Velmora")), 0, label = topic)
  }
})

test_that("the citation takes its year from the package's metadata", {
  desc <- utils::packageDescription("Velmora")
  expect_identical(utils::citation("Velmora")[[1]]$year, substr(desc$Date, 1, 4))
  file <- system.file("CITATION", package = "Velmora")
  year_with <- function(fields) {
    meta <- utils::modifyList(unclass(desc), fields)
    utils::readCitationFile(file, meta = meta)[[1]]$year
  }
  expect_identical(year_with(list(Date = "1999-05-01")), "1999")
  # without a Date: the day the tarball was made, or the package installed
  expect_identical(year_with(list(Date = NULL, Packaged = "2031-02-03 10:00:00 UTC; dev")), "2031")
  expect_identical(year_with(list(Date = NULL, Packaged = NULL,
                                  Built = "R 4.2.2; x86_64-pc-linux-gnu; 2032-01-01 09:00:00 UTC; unix")),
                   "2032")
})

test_that("every estimator's help page gives its references, and the package page an example", {
  db <- tools::Rd_db("Velmora")
  sections <- function(topic) vapply(db[[paste0(topic, ".Rd")]], attr, "", "Rd_tag")
  estimators <- c("vm_loo", "vm_kde", "vm_density", "vm_bw_lcv", "vm_bw_lscv", "vm_bw_rot",
                  "vmf_kda", "vmf_kda_cv", "rvmf", "vmf_mix", "rvmf_mix", "vmf_bw_ami",
                  "Velmora-package")
  for (topic in estimators) {
    expect_true("\\references" %in% sections(topic), label = paste(topic, "has references"))
  }
  expect_true("\\examples" %in% sections("Velmora-package"))
})

test_that("the HTML help passes HTML Tidy, as R CMD check --as-cran validates it", {
  # R's own check leaves out pages that roxygen2 wrote, which are all of them
  skip_if(!nzchar(Sys.which("tidy")), "HTML Tidy is not installed")
  skip_if_not(exists("tidy_validate", asNamespace("tools")), "this R has no HTML validation")
  validate <- get("tidy_validate", asNamespace("tools"))
  db <- tools::Rd_db("Velmora")
  for (name in names(db)) {
    out <- tempfile(fileext = ".html")
    tools::Rd2HTML(db[[name]], out, concordance = TRUE)
    expect_identical(NROW(validate(out)), 0L, label = paste(name, "HTML Tidy problems"))
    unlink(out)
  }
})

test_that("the classes and conditions have pages, and the pages say what the code does", {
  for (topic in c("velmora_bw", "velmora_density", "velmora_kda", "velmora_kda_cv", "velmora_mix",
                  "velmora_error", "velmora_warning", "dvmf", "dvm", "rvm", "lonlat_to_map",
                  "summary.velmora_mix", "coef.velmora_mix", "fitted.velmora_kda",
                  "as.data.frame.velmora_density", "summary.velmora_kda_cv")) {
    expect_gt(length(utils::help(topic, package = "Velmora")), 0, label = topic)
  }
  text <- function(topic) {
    db <- tools::Rd_db("Velmora")
    page <- db[[paste0(utils::help(topic, package = "Velmora") |> basename(), ".Rd")]]
    text <- utils::capture.output(tools::Rd2txt(page, out = stdout(),
                                                options = list(underline_titles = FALSE)))
    gsub("\\s+", " ", paste(text, collapse = " "))
  }
  lscv <- text("vm_bw_lscv")
  expect_match(lscv, "bracket the minimum")
  expect_false(grepl("bracket the maximum", lscv))
  expect_false(grepl("concentrations for 'vm_bw_lcv\\(\\)'", lscv))
  # the numbers the help gives for circular's approximation are right:
  # A_1(3.6242) = I_1 / I_0 there is 0.84734, which A1inv() takes to 3.5945
  expect_match(text("vm_bw_rot"), "gives 3.5945, where the maximum-likelihood value is 3.6242")
  expect_equal(ref_bessel_ratio_1(3.6242), 0.84734, tolerance = 1e-5)
  skip_if_not_installed("circular")
  expect_equal(circular::A1inv(0.84734), 3.5945, tolerance = 1e-4)
  # the rule of thumb's concentration is the exact root, where A1inv is not
  set.seed(220)
  theta <- stats::rnorm(200, 1, 0.6)
  rbar <- sqrt(mean(cos(theta))^2 + mean(sin(theta))^2)
  kappa <- vm_bw_rot(theta)$kappa_ml
  expect_equal(ref_bessel_ratio_1(kappa), rbar, tolerance = 1e-12)
  expect_gt(abs(circular::A1inv(rbar) - kappa), 1e-4)
})
