/*
 * Maps command names to creators. The instance is made on first use, because static registrations
 * run in no fixed order across files, and is never deleted, so it outlives static destruction.
 */
#include "messaging/XMLCommandHandlerFactoryImpl.h"

XMLCommandHandlerFactoryImpl* XMLCommandHandlerFactoryImpl::GetInstance() {
  static XMLCommandHandlerFactoryImpl* instance = new XMLCommandHandlerFactoryImpl();
  return instance;
}

XMLCommandHandler* XMLCommandHandlerFactoryImpl::Create(const char* name) {
  if (!name) return nullptr;
  auto found = creators_.find(name);
  return found == creators_.end() ? nullptr : found->second();
}

bool XMLCommandHandlerFactoryImpl::Register(const char* name, XMLCommandHandlerCreator creator) {
  if (!name || !creator) return false;
  return creators_.emplace(name, creator).second;
}
