// Parse-only: Darwin's posix_spawn extensions used by the launcher.
#include <spawn.h>
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t *, int);
