// Linked into every test program and, in sanitizer builds, into thtool,
// which the tests run: allocations that system libraries keep
// for the life of the process (font configuration and FreeType caches) are
// not leaks of ours.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
