#include <gtest/gtest.h>
#include "display/mappa.h"
TEST(Mappa, Smoke) { korva::TMappa m; m.SetDims(2,2); EXPECT_EQ(m.Width(), 2); }
