/*
 * Copies the update endpoints, public key and version text from the application's context into an
 * updater configuration and builds the factory from it.
 */
#include "command_services.h"

namespace tallowbee::shell {

update::UpdaterFactory configured_updater(const App& app) {
  const AppContext& context = app.context();
  update::UpdaterConfig config;
  config.endpoints = context.updater.endpoints;
  config.public_key = context.updater.pubkey;
  config.current_version = context.version_text;
  return update::updater_factory(std::move(config));
}

}  // namespace tallowbee::shell
