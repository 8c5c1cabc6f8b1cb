/*
 * Lists the process ids, then asks the system for the program, working folder and open files of
 * each, handing the paths it gets to visit. A query that fails or comes back short is passed over,
 * so a process that ends midway does not stop the walk; the first true from visit does.
 */
#include <libproc.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "process/folder_users.hpp"

namespace tavon::detail {
namespace {

// The descriptors of a process; none when the system does not say.
std::vector<proc_fdinfo> descriptors_of(pid_t pid) {
  // A null buffer asks only how many bytes the list needs.
  int bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) return {};
  // Room for a few opened meanwhile.
  std::vector<proc_fdinfo> list(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) + 16);
  bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, list.data(),
                         static_cast<int>(list.size() * sizeof(proc_fdinfo)));
  if (bytes <= 0) return {};
  // Bytes written become a count of entries, which cuts off the unused spare room.
  list.resize(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo));
  return list;
}

}  // namespace

void visit_process_paths(
    const std::function<bool(pid_t pid, PathUse use, std::string_view path)>& visit) {
  int count = ::proc_listallpids(nullptr, 0);
  if (count <= 0) return;
  // Room for processes started meanwhile.
  std::vector<pid_t> pids(static_cast<std::size_t>(count) + 64);
  // The buffer size goes in as bytes, but the result counts ids.
  count = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (count <= 0) return;
  // The min keeps resize from growing the list with zero ids.
  pids.resize(std::min(pids.size(), static_cast<std::size_t>(count)));
  const pid_t self = ::getpid();
  for (pid_t pid : pids) {
    if (pid <= 0 || pid == self) continue;
    char program[PROC_PIDPATHINFO_MAXSIZE];
    if (::proc_pidpath(pid, program, sizeof program) > 0 && visit(pid, PathUse::Program, program)) {
      return;
    }
    proc_vnodepathinfo folders{};
    // Only an answer of the full size means the struct was filled in.
    if (::proc_pidinfo(pid, PROC_PIDVNODEPATHINFO, 0, &folders, sizeof folders) ==
            static_cast<int>(sizeof folders) &&
        visit(pid, PathUse::WorkingFolder, folders.pvi_cdir.vip_path)) {
      return;
    }
    for (const auto& descriptor : descriptors_of(pid)) {
      // Sockets, pipes and the like have no file path to ask for.
      if (descriptor.proc_fdtype != PROX_FDTYPE_VNODE) continue;
      vnode_fdinfowithpath file{};
      if (::proc_pidfdinfo(pid, descriptor.proc_fd, PROC_PIDFDVNODEPATHINFO, &file, sizeof file) ==
              static_cast<int>(sizeof file) &&
          visit(pid, PathUse::OpenFile, file.pvip.vip_path)) {
        return;
      }
    }
  }
}

}  // namespace tavon::detail
