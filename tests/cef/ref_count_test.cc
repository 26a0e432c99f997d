// Counted objects, CefRefPtr and the references that bound callbacks and
// closure tasks keep.

#include "include/cef_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "include/base/cef_callback.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "tests/support/cef_runtime.h"

namespace {

std::atomic<int> g_deletions(0);

class Counted : public CefBaseRefCounted {
 public:
  Counted() = default;
  ~Counted() override { ++g_deletions; }

  void Store(const CefString& text, int number) {
    text_ = text.ToString();
    number_ = number;
    on_io_ = CefCurrentlyOn(TID_IO);
  }
  void TakeRef(CefRefPtr<Counted> other) { held_ = other; }
  void TakeRaw(Counted* other) { raw_ = other; }

  std::string text_;
  int number_ = 0;
  bool on_io_ = false;
  CefRefPtr<Counted> held_;
  Counted* raw_ = nullptr;

  IMPLEMENT_REFCOUNTING(Counted);
};

class Derived : public Counted {};

// Counts by hand, the way some shell classes do.
class HandCounted : public CefBaseRefCounted {
 public:
  void AddRef() const override { count_.fetch_add(1); }
  bool Release() const override {
    if (count_.fetch_sub(1) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  bool HasOneRef() const override { return count_.load() == 1; }
  bool HasAtLeastOneRef() const override { return count_.load() > 0; }
  void Touch(int* touched) { ++*touched; }

 protected:
  ~HandCounted() override { ++g_deletions; }

 private:
  mutable std::atomic<int> count_{0};
};

class RefCountTest : public ::testing::Test {
 protected:
  void SetUp() override { g_deletions = 0; }
};

TEST_F(RefCountTest, RefPtrTakesAndGivesBackReferences) {
  Counted* raw = new Counted();
  EXPECT_FALSE(raw->HasAtLeastOneRef());
  {
    CefRefPtr<Counted> a(raw);
    EXPECT_TRUE(raw->HasOneRef());
    CefRefPtr<Counted> b = a;  // copy
    EXPECT_FALSE(raw->HasOneRef());
    CefRefPtr<Counted> c = std::move(b);  // move keeps the count
    EXPECT_FALSE(b);
    EXPECT_TRUE(b == nullptr);
    EXPECT_TRUE(c == a);
    EXPECT_TRUE(c == raw);
    const CefRefPtr<Counted>& same = c;
    c = same;  // self-assignment keeps the object
    c = raw;
    c.reset();
    EXPECT_TRUE(raw->HasOneRef());
    CefRefPtr<CefBaseRefCounted> base = a;  // converting copy
    CefRefPtr<CefBaseRefCounted> moved(std::move(a));  // converting move
    EXPECT_FALSE(a);
    EXPECT_EQ(moved.get(), static_cast<CefBaseRefCounted*>(raw));
    base.swap(moved);
    EXPECT_EQ(g_deletions.load(), 0);
  }
  EXPECT_EQ(g_deletions.load(), 1);

  // Assigning a pointer kept alive only by the pointer being replaced.
  Counted* outer = new Counted();
  CefRefPtr<Counted> holder(outer);
  outer->held_ = new Counted();
  holder = outer->held_;  // outer goes, its member was referenced first
  EXPECT_EQ(g_deletions.load(), 2);
  EXPECT_TRUE(holder->HasOneRef());
}

TEST_F(RefCountTest, ConcurrentReferencesDeleteExactlyOnce) {
  struct Case {
    const char* name;
    CefBaseRefCounted* (*make)();
  };
  const Case cases[] = {
      {"IMPLEMENT_REFCOUNTING", [] { return static_cast<CefBaseRefCounted*>(new Counted()); }},
      {"hand-counted", [] { return static_cast<CefBaseRefCounted*>(new HandCounted()); }},
  };
  for (const Case& c : cases) {
    g_deletions = 0;
    constexpr int kThreads = 8;
    constexpr int kIterations = 20000;
    CefRefPtr<CefBaseRefCounted> shared(c.make());
    std::vector<std::thread> threads;
    std::atomic<bool> go(false);
    for (int t = 0; t < kThreads; ++t) {
      // Each thread starts with a reference of its own and drops it last.
      threads.emplace_back([own = shared, &go]() mutable {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kIterations; ++i) {
          CefRefPtr<CefBaseRefCounted> copy = own;
          copy->AddRef();
          copy->Release();
        }
        own = nullptr;
      });
    }
    shared = nullptr;  // The threads now hold the only references.
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(g_deletions.load(), 1) << c.name;
  }
}

TEST_F(RefCountTest, BoundCallbacksKeepCountedObjectsAlive) {
  // A raw receiver and a raw counted argument are both held until the
  // callback has run; a CefRefPtr parameter receives the raw-bound object.
  Counted* receiver = new Counted();
  Counted* argument = new Counted();
  CefRefPtr<Counted> watch(receiver);
  base::OnceClosure store = base::BindOnce(&Counted::TakeRef, receiver, argument);
  base::OnceClosure store_raw = base::BindOnce(&Counted::TakeRaw, CefRefPtr<Counted>(receiver),
                                               base::Unretained(argument));
  EXPECT_EQ(g_deletions.load(), 0);
  std::move(store_raw).Run();
  EXPECT_TRUE(store_raw.is_null());
  EXPECT_EQ(receiver->raw_, argument);
  std::move(store).Run();
  EXPECT_EQ(receiver->held_.get(), argument);
  // The callbacks gave their references back once they had run.
  EXPECT_TRUE(receiver->HasOneRef());
  EXPECT_TRUE(argument->HasOneRef());
  EXPECT_EQ(g_deletions.load(), 0);
  watch = nullptr;
  EXPECT_EQ(g_deletions.load(), 2);

  // Unretained takes no reference: the caller's reference is the only one.
  CefRefPtr<Counted> kept(new Counted());
  base::OnceCallback<void(int)> partial =
      base::BindOnce(&Counted::Store, base::Unretained(kept.get()), CefString("text"));
  EXPECT_TRUE(kept->HasOneRef());
  std::move(partial).Run(7);
  EXPECT_EQ(kept->text_, "text");
  EXPECT_EQ(kept->number_, 7);

  // A callback destroyed without running gives its references back.
  Derived* dropped = new Derived();
  g_deletions = 0;
  {
    base::OnceClosure never = base::BindOnce(&Counted::Store, dropped, CefString(), 1);
    EXPECT_TRUE(dropped->HasOneRef());
  }
  EXPECT_EQ(g_deletions.load(), 1);

  // Hand-counted objects are kept alive the same way; lambdas bind too.
  int touched = 0;
  HandCounted* hand = new HandCounted();
  base::OnceClosure touch = base::BindOnce(&HandCounted::Touch, hand, &touched);
  auto multiply = base::BindOnce([](int a, int b) { return a * b; }, 6);
  std::move(touch).Run();
  EXPECT_EQ(touched, 1);
  EXPECT_EQ(std::move(multiply).Run(7), 42);
  EXPECT_EQ(g_deletions.load(), 2);
}

TEST_F(RefCountTest, ClosureTaskRunsOnItsThreadAndReleasesItsReferences) {
  Counted* target = new Counted();
  {
    lwv_test::ScopedCefRuntime runtime;
    ASSERT_TRUE(runtime.initialized());
    CefRefPtr<Counted> watcher(target);
    ASSERT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce(
                                        &Counted::Store, target, CefString("io"), 3))));
    ASSERT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask(base::BindOnce([] {
                              CefPostTask(TID_UI, CefCreateClosureTask(base::BindOnce(
                                                      [] { CefQuitMessageLoop(); })));
                            }))));
    ASSERT_TRUE(runtime.RunLoop());
    EXPECT_EQ(target->text_, "io");
    EXPECT_EQ(target->number_, 3);
    EXPECT_TRUE(target->on_io_);
    EXPECT_TRUE(target->HasOneRef()) << "the task must drop its reference once it has run";
  }
  EXPECT_EQ(g_deletions.load(), 1);
}

}  // namespace
