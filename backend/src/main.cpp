/*
 * Passes argv, which ends in a null pointer, to run and exits with its result.
 */
#include "run.hpp"

int main(int, char** argv) {
  return tavon::run(argv);
}
