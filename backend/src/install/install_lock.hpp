#pragma once
// One install at a time per home, across processes (the window, launcher-cli): a lock
// file in the application-data folder, held only by a running install job. It also
// guards the clean-up of what interrupted installs left behind.

#include <optional>

#include "app.hpp"
#include "error.hpp"
#include "unique_fd.hpp"

namespace tavon {

// Creates the application-data folder if need be and takes the lock for the job's life.
// Fails at once with "install: another install is running" while another job holds it,
// in this process or another.
Result<UniqueFd> hold_install_lock(const AppContext& app);

// Removes what interrupted installs left: hidden staging folders in the versions folder,
// temporary state files and archives in the download cache. Call with the lock held.
void remove_install_leftovers(const AppContext& app);

// Whether an install job holds the lock now (taking it for a moment when it is free, which
// a job that starts meanwhile waits out).
bool install_is_running(const AppContext& app);

// The same clean-up for a launcher that starts: done only when no install is running and
// the application-data folder exists; creates nothing else.
void remove_leftovers_if_idle(const AppContext& app);

}  // namespace tavon
