// One open patch and the script lines run against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zolt/patcher.h"

namespace zolt::cli {

struct Listener;

class Session {
public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the patch file, sends "loadbang" and pumps the queues. False with
    // `error` as "FILE: line N: WHAT" when the patch can't be loaded.
    bool load(const std::string& file, std::string& error);
    // Runs one script line and pumps the queues. False with `error` saying
    // what went wrong when the line can't be parsed or carried out: a host
    // command that is unknown, misused or fails (no such box, can't create,
    // can't save, a value refused by "!set"), or a message that reaches no
    // object (no such box, no selector). A message that reaches its object
    // has been carried out, whatever the object makes of it: one it doesn't
    // understand, or an error it reports, is a console line, as in a patch.
    bool run_line(std::string_view text, std::string& error);
    // Frees the patch as quitting a host would: pump, free, pump. Idempotent.
    void close();
    // Main thread. The open patch's top patcher, or null once it is closed.
    Patcher* patcher() const { return patcher_; }

private:
    // A message or a value, bound to its target on the main thread so that
    // "!sched" can deliver it from the scheduler thread.
    struct Delivery {
        Object* target = nullptr;
        std::string path;
        bool set_value = false;  // object_setvalueof instead of a message
        Symbol* selector = nullptr;
        std::vector<Atom> args;
    };
    using Command = bool (Session::*)(Atoms args, std::string& error);
    struct CommandEntry {
        const char* name;
        Command run;
    };
    static const CommandEntry commands[];

    bool run_atoms(Atoms line, std::string& error);
    bool prepare_message(Atoms line, Delivery& out, std::string& error);
    bool prepare_set(Atoms args, Delivery& out, std::string& error);
    static bool deliver(const Delivery& d, std::string& error);
    Box* find_box(const Atom& path, std::string& error);
    Object* find_object(const Atom& path, std::string& error);
    Patcher* find_patcher(const std::string& path, std::string& error);

    bool cmd_listen(Atoms args, std::string& error);
    bool cmd_set(Atoms args, std::string& error);
    bool cmd_new(Atoms args, std::string& error);
    bool cmd_delete(Atoms args, std::string& error);
    bool cmd_dialog(Atoms args, std::string& error);
    bool cmd_save(Atoms args, std::string& error);
    bool cmd_close(Atoms args, std::string& error);
    bool cmd_sched(Atoms args, std::string& error);
    bool cmd_param(Atoms args, std::string& error);  // param_command.cpp
    bool cmd_window(Atoms args, std::string& error);

    Patcher* patcher_ = nullptr;
    std::string file_;
    Listener* listener_ = nullptr;
};

}  // namespace zolt::cli
