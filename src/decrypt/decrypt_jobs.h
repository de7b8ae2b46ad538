// The decryption jobs behind cfDecryptProcess, cfDecryptProcessA and cfDecryptProcessOne:
// a list of containers restored one after another with one context, and the lists the host
// reads afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zark/zark.h"

namespace zk::decrypt {

// Which export runs the job.
enum class JobKind { kProcess, kProcessA, kProcessOne };

// What a job leaves for the list store.
struct JobLists {
  std::vector<std::u16string> outlist, dellist, reslist;
  bool write_outlist = false;  // cfDecryptProcessA writes it even when empty
  bool write_lists = false;    // false when the job ended early: nothing is written
};

// The folder text that means "restore next to the container".
inline constexpr char16_t kBesideContainer[] = u"*---*";

// Arguments of one job.
struct JobRequest {
  JobKind kind = JobKind::kProcess;
  std::vector<std::u16string> containers;
  const char* password = nullptr;
  int32_t delete_flag = 0;
  int32_t* counter = nullptr;               // kProcess: containers met, stored on failure
  std::vector<std::u16string> out_folders;  // kProcessA
  std::u16string* one_folder = nullptr;     // kProcessOne: in/out output folder, or null
  ZkGlobal* out_text = nullptr;             // kProcessOne: receives the restored path
  ZkRestoreInfo* info = nullptr;
};

// Runs steps J1-J6 and returns the job's result; `lists` receives what should be stored.
int32_t RunDecryptJob(const JobRequest& request, JobLists& lists);

// Runs the job and writes its lists through the service.
int32_t RunDecryptJobAndStore(const JobRequest& request);

}  // namespace zk::decrypt
