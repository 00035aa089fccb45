// The registry of analysis command handlers: command name -> creator, matched exactly (case-sensitive). It is
// filled before main() by static registration objects and only read afterwards, so it takes no lock.
#pragma once

#include <map>

#include "foundation/VexoString.h"
#include "messaging/XMLCommandHandler.h"

using XMLCommandHandlerCreator = XMLCommandHandler* (*)();

class XMLCommandHandlerFactory {
 public:
  virtual ~XMLCommandHandlerFactory() = default;
  virtual XMLCommandHandler* Create(const char* name) = 0;
  virtual bool Register(const char* name, XMLCommandHandlerCreator creator) = 0;
};

class XMLCommandHandlerFactoryImpl : public XMLCommandHandlerFactory {
 public:
  // The process-wide registry, created on the first call (during static initialisation).
  static XMLCommandHandlerFactoryImpl* GetInstance();

  // A new handler (owned by the caller) from the creator registered under exactly that name; null otherwise.
  XMLCommandHandler* Create(const char* name) override;
  // name is kept, not copied (registrations pass literals). A name already present keeps its first creator;
  // returns false then, and for a null name or creator.
  bool Register(const char* name, XMLCommandHandlerCreator creator) override;

 private:
  std::map<const char*, XMLCommandHandlerCreator, CStrLess> creators_;
};

// One static object of this type per handler source file registers its command before main().
struct XMLCommandHandlerRegistration {
  XMLCommandHandlerRegistration(const char* name, XMLCommandHandlerCreator creator) {
    XMLCommandHandlerFactoryImpl::GetInstance()->Register(name, creator);
  }
};
