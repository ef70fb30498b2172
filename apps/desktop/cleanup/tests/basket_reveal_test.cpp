#include "tallowbee/cleanup/basket_reveal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tallowbee/persistence/store.h"

namespace tallowbee::cleanup {
namespace {

constexpr std::string_view kStored = R"(C:\Users\ana\Downloads\Old Setup.iso)";

struct Revealed {
  std::vector<std::string> paths;
  std::optional<std::string> failure;
  RevealInFileManager reveal() {
    return [this](std::string_view path) -> std::expected<void, std::string> {
      paths.emplace_back(path);
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }
};

std::unique_ptr<backend::BackendState> state_with_basket(bool demo) {
  auto store = persistence::in_memory_store();
  persistence::BasketRecord other;
  other.path = R"(C:\Users\ana\Videos)";
  persistence::BasketRecord record;
  record.path = std::string(kStored);
  store.basket.records = {other, record};
  return std::make_unique<backend::BackendState>(std::nullopt, nullptr, std::move(store), demo);
}

TEST(RevealBasketItem, TheStoredRecordIsShownWhateverFormThePageSent) {
  struct Case {
    std::string_view path;
    bool demo;
    std::string_view error;  // empty: revealed
  };
  const Case cases[] = {
      {R"(c:\users\ANA\downloads\old setup.ISO)", false, ""},
      {"C:/Users/ana/Downloads/Old Setup.iso", false, ""},
      {R"(\\?\C:\Users\ana\Downloads\Old Setup.iso)", false, ""},
      {R"(C:\Users\ana\Downloads\Other.iso)", false, "That item is not in the Cleanup Basket"},
      {R"(C:\Users\ana\Downloads\Other.iso)", true, "That item is not in the Cleanup Basket"},
      {R"(C:\Users\ana\Downloads\Old Setup.iso)", true, "Demo Mode items do not exist on disk"},
  };
  for (const Case& c : cases) {
    auto state = state_with_basket(c.demo);
    Revealed revealed;
    const auto answer =
        commands::cleanup::reveal_cleanup_basket_item(std::string(c.path), *state, revealed.reveal());
    if (c.error.empty()) {
      EXPECT_TRUE(answer.has_value()) << c.path;
      EXPECT_EQ(revealed.paths, std::vector<std::string>{std::string(kStored)}) << c.path;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.path;
      EXPECT_EQ(answer.error().message, c.error) << c.path;
      EXPECT_TRUE(revealed.paths.empty()) << c.path;
    }
  }
}

TEST(RevealBasketItem, TheFileManagersFailureNamesTheStoredPath) {
  auto state = state_with_basket(false);
  Revealed revealed;
  revealed.failure = "path doesn't exist";
  const auto answer = commands::cleanup::reveal_cleanup_basket_item(
      "c:/users/ana/downloads/old setup.iso", *state, revealed.reveal());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message,
            R"(Could not show C:\Users\ana\Downloads\Old Setup.iso in File Explorer: path doesn't exist)");
}

}  // namespace
}  // namespace tallowbee::cleanup
