// The list command. One lookup and one descriptor query per name, strictly in turn. The
// lookup comes before any of its line is written; the descriptor query comes after the line's
// start has been handed to aout, so nothing of a line is reordered or held back by it.
#include "commands/list_command.h"

#include "commands/descriptor_query.h"
#include "commands/display_text.h"
#include "commands/failure_text.h"
#include "quenda/text_output.h"

namespace mardle {

using quenda::aout;

void runListCommand(CommandContext& context, quenda::IServiceManager& registry) {
  quenda::Vector<quenda::String16> names;
  if (const quenda::status_t status = registry.fetchServiceNames(&names); status != quenda::kOk) {
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
    return;
  }
  aout << "Found " << static_cast<unsigned int>(names.size()) << " services:\n";
  for (size_t index = 0; index < names.size(); ++index) {
    const quenda::String16 name = names[index];
    quenda::sp<quenda::IBinder> object;
    if (const quenda::status_t status = registry.lookupService(name, &object);
        status != quenda::kOk) {
      reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
      return;
    }
    aout << static_cast<unsigned int>(index) << "\t" << narrowForDisplay(name) << ": [";
    aout << narrowForDisplay(queryDescriptor(object)) << "]\n";
  }
}

}  // namespace mardle
