// The yardstick for whole-process timings of mardle: a C++ program that prints one line and
// ends, linked the way mardle is (statically), so that what mardle costs beyond it is
// mardle's own work and not exec or the C library's start-up.
#include <cstdio>

int main() {
  std::fputs("Result: Parcel(i32 7)\n", stdout);
  return 0;
}
