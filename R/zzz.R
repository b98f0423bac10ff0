# At load: a setting of the vector code that the compiled code did not know
# (and so ignored) is said once, in the session that loads the package.
.onLoad <- function(libname, pkgname) {
  warn_unknown_settings(threading_cpp()$unknown_settings)
  invisible()
}

# One warning per ignored setting, from the compiled code's report of them.
warn_unknown_settings <- function(unknown) {
  for (i in seq_along(unknown$variable)) {
    warn("`", unknown$variable[i], "` is \"", unknown$value[i], "\", which Velmora does not ",
         "know (it knows ", unknown$known[i], ", in any case), so it is ignored.",
         class = "velmora_warning_setting")
  }
}
