# Runs the README's example, writes its figure to man/figures/ and puts its
# printed output into README.md between the example-output markers, so the
# README shows what the package really prints.
#   make readme   (or: Rscript tools/readme.R, with Velmora installed)
library(Velmora)
readme <- "README.md"
lines <- readLines(readme)
code_start <- grep("^<!-- example-code -->$", lines) + 2L
code_end <- grep("^<!-- example-code-end -->$", lines) - 2L
code <- lines[code_start:code_end]

old <- velmora_threads(min(2L, velmora_threads()))
grDevices::png("man/figures/README-quakes.png", width = 720, height = 540, res = 96)
output <- utils::capture.output(
  withCallingHandlers(
    for (expr in parse(text = code)) {
      value <- withVisible(eval(expr, globalenv()))
      if (value$visible) print(value$value)
    },
    warning = function(w) {
      cat("Warning:", conditionMessage(w), "\n")
      invokeRestart("muffleWarning")
    }))
invisible(grDevices::dev.off())
velmora_threads(old)

out_start <- grep("^<!-- example-output -->$", lines)
out_end <- grep("^<!-- example-output-end -->$", lines)
lines <- c(lines[seq_len(out_start)], "```", output, "```", lines[out_end:length(lines)])
writeLines(lines, readme)
cat("README.md and man/figures/README-quakes.png written\n")
