/*
 * Asks the system, without changing anything, about the volume, the parent folder and the app's
 * folder in that order, and returns the first obstacle.
 */
#include "update/running_app.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

namespace tavon::detail {

std::optional<std::string> volume_or_folder_problem(const RunningApp& app) {
  struct statvfs volume;
  // A failing statvfs decides nothing; the checks below still run.
  if (::statvfs(app.folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return "the app's volume is read-only";
  }
  // Moving a folder to another parent rewrites its "..": both need writing.
  auto parent = app.folder.parent_path();
  // access() goes by the real user id, not the effective one.
  if (::access(parent.c_str(), W_OK) != 0) {
    return "the folder " + parent.string() + " cannot be written by this user";
  }
  if (::access(app.folder.c_str(), W_OK) != 0) {
    return "the app " + app.folder.string() + " cannot be written by this user";
  }
  return std::nullopt;
}

}  // namespace tavon::detail
