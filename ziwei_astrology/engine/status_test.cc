/*
 * Checks status_from_exception: bad_alloc maps to -2, every other thrown type to -3, and a call
 * outside any handler also gives -3.
 */
#include "ziwei_astrology/engine/status.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace quaven::ziwei {
namespace {

TEST(StatusFromException, MapsByType) {
  auto status_of = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return status_from_exception();
    }
    // 99 is returned only when the lambda throws nothing, so no status value can be mistaken for
    // it.
    return 99;
  };
  EXPECT_EQ(status_of([] { throw std::bad_alloc(); }), -2);
  EXPECT_EQ(status_of([] { throw std::length_error("x"); }), -3);
  EXPECT_EQ(status_of([] { throw std::out_of_range("x"); }), -3);
  EXPECT_EQ(status_of([] { throw 7; }), -3);
  EXPECT_EQ(status_from_exception(), -3);  // nothing in flight
}

}  // namespace
}  // namespace quaven::ziwei
