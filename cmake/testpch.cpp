// Builds the precompiled header that every test program reuses (see
// korva_test_paths in cmake/Korva.cmake); the program itself runs no test.
