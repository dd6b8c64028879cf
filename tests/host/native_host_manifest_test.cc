#include "platform/host/native_host_manifest.h"

#include <gtest/gtest.h>

#include "platform/host/native_message_decoder.h"

namespace quendle::host {
namespace {

TEST(NativeHostManifest, NamesAreWhatBrowsersAccept) {
  EXPECT_EQ(NativeHostName("app.quendle.Translator"), "app.quendle.translator");
  EXPECT_EQ(NativeHostName("..My-App..Beta."), "my_app.beta");
  EXPECT_EQ(NativeHostName(""), "native_host");
}

TEST(NativeHostManifest, AllowedEntries) {
  const std::string id = "abcdefghijklmnopabcdefghijklmnop";
  const std::string origin = "chrome-extension://" + id + "/";
  EXPECT_EQ(AllowedEntry(Browser::chromium, id), origin);
  EXPECT_EQ(AllowedEntry(Browser::chromium, origin), origin);
  EXPECT_EQ(AllowedEntry(Browser::chromium, "chrome-extension://" + id),
            origin);
  EXPECT_EQ(AllowedEntry(Browser::firefox, "probe@quendle.test"),
            "probe@quendle.test");
  EXPECT_EQ(
      AllowedEntry(Browser::firefox, "{6f9619ff-8b86-d011-b42d-00c04fc964ff}"),
      "{6f9619ff-8b86-d011-b42d-00c04fc964ff}");
  for (const char* bad :
       {"", "abcdefghijklmnopabcdefghijklmnoq",
        "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "chrome-extension://short/",
        "https://example.com/"}) {
    EXPECT_FALSE(AllowedEntry(Browser::chromium, bad).has_value()) << bad;
  }
  for (const char* bad : {"", "probe", "probe@", "pro be@quendle.test",
                          "{6f9619ff-8b86-d011-b42d-00c04fc964f}"}) {
    EXPECT_FALSE(AllowedEntry(Browser::firefox, bad).has_value()) << bad;
  }
}

TEST(NativeHostManifest, JsonHasTheMembersOfEachBrowser) {
  NativeHostManifest manifest{Browser::firefox,
                              "app.quendle.translator",
                              "Quendle",
                              "/opt/quendle/host",
                              {"probe@quendle.test"}};
  auto firefox = DecodeNativeMessage(manifest.json());
  ASSERT_TRUE(firefox.has_value());
  EXPECT_EQ(
      *firefox,
      foundation::Value::Object(
          {{"name", "app.quendle.translator"},
           {"description", "Quendle"},
           {"path", "/opt/quendle/host"},
           {"type", "stdio"},
           {"allowed_extensions",
            foundation::Value(foundation::Array{"probe@quendle.test"})}}));
  manifest.browser = Browser::chromium;
  auto chromium = DecodeNativeMessage(manifest.json());
  ASSERT_TRUE(chromium.has_value());
  EXPECT_NE(chromium->find("allowed_origins"), nullptr);
  EXPECT_EQ(chromium->find("allowed_extensions"), nullptr);
}

}  // namespace
}  // namespace quendle::host
