#include "run.hpp"

int main() {
  return tavon::run();
}
