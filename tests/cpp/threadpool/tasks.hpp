// The threads of this process as /proc lists them: their ids and names.
#pragma once
#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

namespace kel::testing {

inline std::vector<std::string> task_ids() {
  std::vector<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.emplace_back(e->d_name);
    closedir(d);
  }
  return ids;
}

inline std::string task_name(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/comm");
  std::string s;
  std::getline(f, s);
  return s;
}

}  // namespace kel::testing
