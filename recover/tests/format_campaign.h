// Fault campaign over the drive-changing operations of the recovery program:
// the whole format (its worker, in this process) and the re-layout request
// alone. The commands of a clean run are recorded once; then, for each chosen
// command and each fault kind, the operation runs with that one fault, the
// outcome is checked, and a fault-free run must complete what it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drive.h"

namespace campaign {

// The fault kinds tried at every fault point.
struct FaultKind {
  const char* name;
  emu::FaultAction action;
};
const std::vector<FaultKind>& Kinds();

struct CaseResult {
  size_t index = 0;                   // in the recorded commands
  std::string command;                // "kind #nth"
  std::string fault;                  // fault kind name
  std::string told;                   // what the faulted run told the user
  std::vector<std::string> problems;  // empty: the invariant held
};

struct Table {
  std::string operation;
  size_t faultPoints = 0;  // commands of a clean run that may change the drive
  std::vector<CaseResult> cases;
  size_t LockOuts() const;
};

enum class Operation { kFormat, kRelayout };
const char* OperationName(Operation op);

// Chooses the fault points among `count` recorded commands: every one, or
// the first, the last and `middle` spread between them.
std::vector<size_t> Points(size_t count, size_t middle, bool every);

// Runs the campaign on a fresh plugged drive. `error` names what kept it from
// running at all (no drive, a clean run that failed).
bool Run(Operation op, bool every, size_t middle, Table* table, std::string* error,
         const std::function<void(const CaseResult&)>& progress = {});

}  // namespace campaign
