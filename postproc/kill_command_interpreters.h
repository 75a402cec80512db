#pragma once

namespace quenda {

class InterpreterProcesses;

// Ends every converter-script interpreter this run of the program started and
// every one left behind by a run that has ended, each with its whole process
// group. Another running copy's interpreters are left alone.
void KillCommandInterpreters(InterpreterProcesses& interpreters);

}  // namespace quenda
