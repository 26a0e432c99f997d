// Replies the layer owes someone who waits (the engine, a page): each
// answers exactly once, with its default when nobody else answered.

#include "runtime/once_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/engine.h"
#include "runtime/engine_choice.h"

namespace {

using cef_runtime::OnceReply;

TEST(OnceReplyTest, AnswersOnceWithTheFirstAnswerOrItsDefault) {
  std::vector<int> answers;
  auto record = [&](int answer) { answers.push_back(answer); };
  {
    OnceReply<int> reply(record, "answered twice", -1);
    reply(1);
    reply(2);
  }
  {
    OnceReply<int> reply(record, "dropped", -1);
  }
  {
    OnceReply<int> reply(record, "moved then dropped", -2);
    OnceReply<int> moved(std::move(reply));
  }
  EXPECT_EQ(answers, (std::vector<int>{1, -1, -2}));
}

// With the layer's threads stopped no task reaches a handler: every
// question still gets its default answer rather than none.
TEST(OnceReplyTest, TheEngineHostAnswersWhatItCannotPost) {
  cef_runtime::EngineHost* host = cef_runtime::GetEngineHost();
  std::vector<std::string> answers;
  host->OnContextCreated(1, 1, 1, [&](cef_runtime::ContextSetup setup) {
    answers.push_back("context " + std::to_string(setup.globals.size()));
  });
  host->OnPopupRequested(1, 1, cef_runtime::PopupRequest(),
                         [&] { answers.push_back("popup refused"); });
  host->OnFunctionCalled(cef_runtime::FunctionCall(), [&](cef_runtime::FunctionResult result) {
    answers.push_back(result.threw ? "function threw" : "function returned");
  });
  EXPECT_EQ(answers,
            (std::vector<std::string>{"context 0", "popup refused", "function returned"}));
}

}  // namespace
