// The precompiled fuzz headers are built with this target (see portavo_add_fuzzer).
