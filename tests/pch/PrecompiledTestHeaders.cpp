// The precompiled test headers are built with this target (see portavo_add_test).
