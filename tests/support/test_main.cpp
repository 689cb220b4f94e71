// The main of every GoogleTest program: the tests run with a TMPDIR of their own (see
// own_tmpdir.hpp), and leaving anything in it fails the program.
#include <gtest/gtest.h>

#include "support/own_tmpdir.hpp"

int main(int argc, char** argv) {
  static const quvar::testing::OwnTmpdir tmp;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
