/*
 * Ends each interpreter that running() lists, one terminate call per id.
 */
#include "platform/interpreter_processes.h"

namespace quenda {

void TerminateAll(InterpreterProcesses& interpreters)
{
    for (const qint64 id : interpreters.running())
        interpreters.terminate(id);
}

}  // namespace quenda
