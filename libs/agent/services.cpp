/*
 * Sets and reads the vault-name source through a locked slot; without a slot, the setter does
 * nothing and the getter returns null.
 */
#include "libs/agent/services.h"

namespace nimbrel::agent {

void set_vault_name_source(AgentServices& services, std::shared_ptr<VaultNames> source) {
  auto slot = services.vault_names.lock();
  if (!slot) return;
  **slot = std::move(source);
}

std::shared_ptr<VaultNames> vault_name_source(AgentServices& services) {
  auto slot = services.vault_names.lock();
  if (!slot) return nullptr;
  return **slot;
}

}  // namespace nimbrel::agent
