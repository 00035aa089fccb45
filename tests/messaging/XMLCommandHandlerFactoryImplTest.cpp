/*
 * Checks a registry that maps names to creator functions, first through the shared instance filled
 * before main(), then through a local one filled by hand. Each handler created goes into a
 * unique_ptr, because the caller owns it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "messaging/XMLCommandHandlerFactoryImpl.h"

namespace {

class MaskHandler : public XMLCommandHandler {
 public:
  int Execute(XMLCommandContext*) override { return 0; }
  int IsRequestDone() override { return 1; }
};
// Derives from MaskHandler, so only a cast to OtherHandler tells the two apart.
class OtherHandler : public MaskHandler {};

XMLCommandHandler* CreateMask() { return new MaskHandler; }
XMLCommandHandler* CreateOther() { return new OtherHandler; }

// Registered before main(), as the analysis' handler files do.
XMLCommandHandlerRegistration maskRegistration("Mask", CreateMask);

}  // namespace

TEST(XMLCommandHandlerFactoryImpl, StaticRegistrationIsFoundByExactName) {
  XMLCommandHandlerFactoryImpl* registry = XMLCommandHandlerFactoryImpl::GetInstance();
  ASSERT_EQ(registry, XMLCommandHandlerFactoryImpl::GetInstance());
  std::unique_ptr<XMLCommandHandler> first(registry->Create("Mask"));
  std::unique_ptr<XMLCommandHandler> second(registry->Create("Mask"));
  ASSERT_NE(first, nullptr);
  // Both objects are still alive here, so differing addresses prove that each call made a new one.
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(dynamic_cast<MaskHandler*>(first.get()), nullptr);
  // Without the cast, nullptr would keep the list from deducing one element type.
  for (const char* name : {"mask", "MASK", "Mask ", "ReqTuning", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(registry->Create(name), nullptr) << (name ? name : "(null)");
  }
}

TEST(XMLCommandHandlerFactoryImpl, FirstRegistrationOfANameStays) {
  XMLCommandHandlerFactoryImpl registry;
  EXPECT_EQ(registry.Create("Tuning"), nullptr);  // empty map
  EXPECT_TRUE(registry.Register("Tuning", CreateMask));
  EXPECT_FALSE(registry.Register("Tuning", CreateOther));
  EXPECT_FALSE(registry.Register(nullptr, CreateOther));
  std::unique_ptr<XMLCommandHandler> handler(registry.Create("Tuning"));
  // A null handler would pass this too, hence the next check.
  EXPECT_EQ(dynamic_cast<OtherHandler*>(handler.get()), nullptr);
  EXPECT_NE(handler, nullptr);
}
