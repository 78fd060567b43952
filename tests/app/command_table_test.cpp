#include "app/command_table.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/fatal.h"

namespace velmora::app {
namespace {

// Records events and answers in the order they arrive, as the page would see them.
class RecordingApp : public AppHandle {
public:
    Status emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        log_.push_back(Json{{"event", std::string(event)}, {"payload", payload}});
        cv_.notify_all();
        return ok_status();
    }
    Responder responder(int id) {
        return Responder([this, id](Answer a) {
            std::lock_guard lock(mutex_);
            log_.push_back(Json{{"id", id}, {a.ok ? "ok" : "err", std::move(a.value)}});
            ++answers_;
            cv_.notify_all();
        });
    }
    std::vector<Json> wait_answers(size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return answers_ >= n; });
        return log_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Json> log_;
    size_t answers_ = 0;
};

TEST(CommandTable, NamesMatchExactly) {
    RecordingApp app;
    for (const char* name : {"Get_update_version_info", "GET_UPDATE_VERSION_INFO", "get_update_version_info ",
                             " get_update_version_info", "get_update_version_inf", "no_such_command", ""}) {
        EXPECT_FALSE(dispatch_command(name, Json::object(), app.responder(0), app)) << name;
    }
    EXPECT_EQ(not_found_message("Foo"), "Command Foo not found");
}

TEST(CommandTable, UpdateVersionInfoIsAnsweredAtOnceWithFieldsInOrder) {
    RecordingApp app;
    ASSERT_TRUE(dispatch_command("get_update_version_info", Json::object(), app.responder(1), app));
    // Answered on the dispatching thread: the answer is there before dispatch returns.
    auto log = app.wait_answers(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].dump(),
              R"({"id":1,"ok":{"available":false,"currentVersion":"1.1.0","latestVersion":"1.1.0",)"
              R"("releaseNotes":null,"releaseDate":null}})");
}

void emits_then_answers(CommandContext& ctx) {
    uint32_t n = 0;
    if (!ctx.arg("n", n)) return;
    for (uint32_t i = 0; i < n; ++i) (void)ctx.app().emit("tick", i);
    ctx.resolve(n);
}
void crashes(CommandContext&) {
    fatal("body broke");
}
void throws(CommandContext&) {
    throw std::logic_error("body threw");
}
void forgets_to_answer(CommandContext&) {}
void answers_twice(CommandContext& ctx) {
    ctx.resolve(1);
    ctx.reject("second answer");
}

const CommandEntry kTestTable[] = {
    {"emits", &emits_then_answers},  {"crashes", &crashes},     {"throws", &throws},
    {"forgets", &forgets_to_answer}, {"twice", &answers_twice},
};

TEST(CommandTable, EventsComeBeforeTheAnswerOfTheirCommand) {
    RecordingApp app;
    ASSERT_TRUE(dispatch_in_table(kTestTable, "emits", Json{{"n", 3}}, app.responder(7), app));
    auto log = app.wait_answers(1);
    ASSERT_EQ(log.size(), 4u) << Json(log).dump();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(log[i], (Json{{"event", "tick"}, {"payload", i}}));
    EXPECT_EQ(log[3], (Json{{"id", 7}, {"ok", 3}}));
}

TEST(CommandTable, BadArgumentsRejectBeforeTheBodyRuns) {
    RecordingApp app;
    dispatch_in_table(kTestTable, "emits", Json{{"n", -1}}, app.responder(1), app);
    dispatch_in_table(kTestTable, "emits", Json::object(), app.responder(2), app);
    auto log = app.wait_answers(2);
    ASSERT_EQ(log.size(), 2u);  // no events: the body did not run
    std::vector<std::string> errors;
    for (const auto& line : log) errors.push_back(line.at("err").get<std::string>());
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors[0], "invalid args `n` for command `emits`: command emits missing required key n");
    EXPECT_EQ(errors[1], "invalid args `n` for command `emits`: invalid value: integer `-1`, expected u32");
}

TEST(CommandTable, AbnormalEndsStillAnswerOnce) {
    std::vector<std::string> reported;
    std::mutex m;
    set_fatal_hook([&](const FatalInfo& info) {
        std::lock_guard lock(m);
        reported.push_back(info.message.value_or(""));
    });
    RecordingApp app;
    dispatch_in_table(kTestTable, "crashes", Json::object(), app.responder(1), app);
    dispatch_in_table(kTestTable, "throws", Json::object(), app.responder(2), app);
    dispatch_in_table(kTestTable, "forgets", Json::object(), app.responder(3), app);
    dispatch_in_table(kTestTable, "twice", Json::object(), app.responder(4), app);
    auto log = app.wait_answers(4);
    set_fatal_hook(nullptr);
    ASSERT_EQ(log.size(), 4u);
    for (const auto& line : log) {
        int id = line.at("id").get<int>();
        if (id == 4) {
            EXPECT_EQ(line.at("ok"), 1);
        } else {
            EXPECT_EQ(line.at("err"), std::string(kCommandCrashedMessage)) << id;
        }
    }
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"body broke", "body threw"}));
}

}  // namespace
}  // namespace velmora::app
