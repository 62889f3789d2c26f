// The full fault sweep of the format and of the re-layout request: every
// command of a clean run, every fault kind. Prints one table row per
// operation and every case that broke the invariant.
//   format_fault_sweep.exe [format|relayout]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format_campaign.h"

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  int status = 0;
  std::printf("| operation | fault points | faults tried | lock-outs |\n|---|---|---|---|\n");
  for (campaign::Operation op : {campaign::Operation::kFormat, campaign::Operation::kRelayout}) {
    if (only && std::strcmp(only, op == campaign::Operation::kFormat ? "format" : "relayout") != 0) continue;
    campaign::Table table;
    std::string error;
    std::vector<std::string> broken;
    const bool ran = campaign::Run(op, true, 0, &table, &error, [&](const campaign::CaseResult& c) {
      for (const std::string& p : c.problems) broken.push_back(c.command + ", " + c.fault + ": " + p);
      if (std::getenv("VQ_SWEEP_VERBOSE"))
        std::fprintf(stderr, "%s, %s: told %s%s\n", c.command.c_str(), c.fault.c_str(), c.told.c_str(),
                     c.problems.empty() ? "" : " (broken)");
    });
    if (!ran) {
      std::printf("| %s | - | - | not run: %s |\n", campaign::OperationName(op), error.c_str());
      status = 2;
      continue;
    }
    std::printf("| %s | %zu | %zu | %zu |\n", table.operation.c_str(), table.faultPoints, table.cases.size(),
                table.LockOuts());
    for (const std::string& b : broken) std::printf("    %s\n", b.c_str());
    std::fflush(stdout);
    if (table.LockOuts()) status = 1;
  }
  return status;
}
