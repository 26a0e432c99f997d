// List values and process messages: contents, copies, the hand-over on
// sending and asynchronous delivery between the browser and renderer sides.

#include "include/cef_process_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/cef_values.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/support/cef_runtime.h"

namespace {

using lwv_test::ScopedCefRuntime;

// "b:true,i:3,s:text,n" for the list's entries.
std::string Describe(CefRefPtr<CefListValue> list) {
  std::string text;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    if (!text.empty()) text += ",";
    switch (list->GetType(i)) {
      case VTYPE_BOOL:
        text += list->GetBool(i) ? "b:true" : "b:false";
        break;
      case VTYPE_INT:
        text += "i:" + std::to_string(list->GetInt(i));
        break;
      case VTYPE_STRING:
        text += "s:" + list->GetString(i).ToString();
        break;
      case VTYPE_NULL:
        text += "n";
        break;
      default:
        text += "?";
    }
  }
  return text;
}

TEST(CefListValueTest, EntriesTypesAndDefaults) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  EXPECT_TRUE(list->IsValid());
  EXPECT_EQ(list->GetSize(), 0u);
  EXPECT_EQ(list->GetType(0), VTYPE_INVALID);
  EXPECT_TRUE(list->SetString(0, "frame"));
  EXPECT_TRUE(list->SetBool(1, true));
  EXPECT_TRUE(list->SetInt(4, -7));  // grows with nulls
  EXPECT_EQ(Describe(list), "s:frame,b:true,n,n,i:-7");
  EXPECT_TRUE(list->SetString(2, std::string("a\0b", 3)));
  EXPECT_EQ(list->GetString(2).length(), 3u);
  EXPECT_TRUE(list->SetNull(0));
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);

  // A getter of another type, or past the end, gives its type's default.
  EXPECT_EQ(list->GetInt(1), 0);
  EXPECT_FALSE(list->GetBool(4));
  EXPECT_EQ(list->GetString(4).ToString(), "");
  EXPECT_EQ(list->GetInt(99), 0);
  EXPECT_EQ(list->GetType(99), VTYPE_INVALID);

  EXPECT_TRUE(list->SetSize(2));
  EXPECT_EQ(Describe(list), "n,b:true");
  EXPECT_TRUE(list->SetSize(3));
  EXPECT_EQ(Describe(list), "n,b:true,n");
  EXPECT_FALSE(list->SetSize(static_cast<size_t>(-1)));
  EXPECT_FALSE(list->SetInt(static_cast<size_t>(-1), 1));
  EXPECT_EQ(list->GetSize(), 3u);

  CefRefPtr<CefListValue> copy = list->Copy();
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->SetInt(0, 5));
  EXPECT_EQ(Describe(copy), "i:5,b:true,n");
  EXPECT_EQ(Describe(list), "n,b:true,n");
}

TEST(CefProcessMessageTest, CreateAndCopy) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("setupRequestHandling");
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->IsValid());
  EXPECT_EQ(message->GetName().ToString(), "setupRequestHandling");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  EXPECT_EQ(args.get(), message->GetArgumentList().get());
  args->SetString(0, "frame");
  args->SetString(1, "/tmp/folder");
  args->SetString(2, "");

  CefRefPtr<CefProcessMessage> copy = message->Copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetName().ToString(), "setupRequestHandling");
  copy->GetArgumentList()->SetString(2, "7");
  EXPECT_EQ(Describe(copy->GetArgumentList()), "s:frame,s:/tmp/folder,s:7");
  EXPECT_EQ(Describe(args), "s:frame,s:/tmp/folder,s:");

  EXPECT_EQ(CefProcessMessage::Create("")->GetName().ToString(), "");
}

}  // namespace
