// Module start-up state, recorded once: the system's parts come from module_native.h.
#include "platform/module.h"

#include <mutex>

#include "platform/module_native.h"
#include "platform/strings.h"

namespace zk::platform {
namespace {

struct ModuleState {
  std::string os_version;
  std::u16string file_name;
  std::u16string directory;
  bool extent_query = false;
};

// A function-local static is built on first use, so a load-time constructor can reach it whatever
// the order of static initialisation.
ModuleState& State() {
  static ModuleState state;
  return state;
}

std::once_flag g_once;

void Initialise() {
  ResolveNativeCalls();
  ModuleState& s = State();
  s.os_version = native::OsVersionText();
  s.file_name = native::OwnModulePath();
  std::u16string_view dir = UpToLastSeparator(s.file_name);
  // An empty dir, the case of a name without a separator, makes the directory equal the whole file
  // name.
  s.directory = dir.empty() ? s.file_name : std::u16string(dir);
}

}  // namespace

// Writes through State() and not an accessor: Initialise calls this inside call_once, and entering
// g_once again from there would deadlock.
void ResolveNativeCalls() { State().extent_query = native::ProbeExtentQuery(); }

void InitialiseModule() { std::call_once(g_once, Initialise); }

const std::string& OsVersion() {
  InitialiseModule();
  return State().os_version;
}

const std::u16string& ModuleFileName() {
  InitialiseModule();
  return State().file_name;
}

const std::u16string& ModuleDirectory() {
  InitialiseModule();
  return State().directory;
}

bool ExtentQueryAvailable() {
  InitialiseModule();
  return State().extent_query;
}

}  // namespace zk::platform
