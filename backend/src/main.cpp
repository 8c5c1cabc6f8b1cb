#include "lib.hpp"

int main() {
  return tavon::run();
}
