#pragma once
// The source and build folders of the run, for tests that read fixtures from
// the tree or leave a picture in the build. They are defined once per build
// (cmake/test_paths.cpp.in) rather than spelt into every test's command line,
// so that a test's object does not depend on where the tree was cloned and a
// compiler cache serves it to any clone.
extern const char korva_test_source_dir[];
extern const char korva_test_binary_dir[];
#define KORVA_SOURCE_DIR korva_test_source_dir
#define KORVA_BINARY_DIR korva_test_binary_dir
