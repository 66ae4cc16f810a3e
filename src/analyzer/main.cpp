// analyzer: the live three-panel signal analyzer of OMBRAVEL.
#include "analyzer/analyzer.h"
#include "pc/bios/host_record.h"
#include "pc/machine/machine.h"

int main(int argc, char** argv) {
  pc::StartMachine(pc::ProgramKind::Analyzer, pc::OpenHostRecord);
  static Analyzer analyzer;
  pc::ExitProgram(RunAnalyzer(analyzer, argc, argv));
}
