# The circle's and the sphere's records, through which the estimators are
# written once.

test_that("the geometries' default intervals are the selectors' defaults", {
  # the narrow end of a large sample's default interval grows from the
  # geometry's record, the ends a user sees from the function's defaults
  selectors <- list(circle = list(vm_bw_lcv, vm_bw_lscv, vm_kda),
                    sphere = list(vmf_bw_lcv, vmf_bw_lscv, vmf_kda))
  for (name in names(selectors)) {
    for (f in selectors[[name]]) {
      defaults <- formals(f)[c("lower", "upper")]
      expect_identical(vapply(defaults, eval, numeric(1)),
                       c(lower = Velmora:::geometry(name)$interval[1],
                         upper = Velmora:::geometry(name)$interval[2]),
                       label = name)
    }
  }
})
