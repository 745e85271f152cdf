#include <gtest/gtest.h>
#include "NativeJob.h"
TEST(Sizes, X) { EXPECT_EQ(nativejob::SizeText(1), "1 byte"); }
