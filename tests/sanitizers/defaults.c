/* Run-time defaults of every sanitized program of the tree (linked into each
 * executable when QUILMARK_SANITIZE is on), so a test, the application and the
 * tools program behave the same whether started by ctest, a script or by hand.
 * Options given in the environment still come after these and win. */
const char *__asan_default_options(void);
const char *__lsan_default_options(void);
const char *__ubsan_default_options(void);

const char *__asan_default_options(void) {
  return "detect_leaks=1:detect_stack_use_after_return=0";
}

const char *__lsan_default_options(void) {
  return "suppressions=" QUILMARK_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

const char *__ubsan_default_options(void) {
  return "print_stacktrace=1:halt_on_error=1:suppressions=" QUILMARK_UBSAN_SUPPRESSIONS;
}
