#pragma once

namespace quenda {

class InterpreterProcesses;

// Ends every converter-script interpreter this program started (now or in an
// earlier run), each with its whole process group.
void KillCommandInterpreters(InterpreterProcesses& interpreters);

}  // namespace quenda
