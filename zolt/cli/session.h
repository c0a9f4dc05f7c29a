// One open patch and the script lines run against it.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zolt/patcher.h"

namespace zolt::cli {

struct Listener;

class Session {
public:
    // What Tab completes after a host command (completion.h).
    enum class Completes {
        Nothing,
        Path,     // a box path
        Line,     // a script line
        Command,  // a host command's name
        Words,    // the first word of one of the alternatives in `args`
    };
    using Command = bool (Session::*)(Atoms args, std::string& error);
    // One host command. The one table of them drives running, "!help" and
    // completion alike.
    struct HostCommand {
        const char* name;  // with its "!"
        const char* args;  // what follows the name, as usage shows it
        const char* help;  // one line
        Completes completes;
        Command run;
    };
    static std::span<const HostCommand> host_commands();
    // The command named `name` ("!listen", or "listen"), or null.
    static const HostCommand* host_command(std::string_view name);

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
    // Waits for the lines "!sched&" queued; false with `error` when one of
    // them failed (the first that did). Every line but a message, "!set" and
    // "!sched&" waits so first, and so does closing.
    bool settle(std::string& error);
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
    static const HostCommand commands[];

    bool run_atoms(Atoms line, std::string& error);
    bool prepare_message(Atoms line, Delivery& out, std::string& error);
    bool prepare_set(Atoms args, Delivery& out, std::string& error);
    static bool deliver(const Delivery& d, std::string& error);
    Box* find_box(const Atom& path, std::string& error);
    Object* find_object(const Atom& path, std::string& error);
    Patcher* find_patcher(const std::string& path, std::string& error);
    // False with `error` the usage of the command `name`.
    static bool usage(const char* name, std::string& error);

    bool cmd_help(Atoms args, std::string& error);
    bool cmd_listen(Atoms args, std::string& error);
    bool cmd_set(Atoms args, std::string& error);
    bool cmd_new(Atoms args, std::string& error);
    bool cmd_delete(Atoms args, std::string& error);
    bool cmd_dialog(Atoms args, std::string& error);
    bool cmd_save(Atoms args, std::string& error);
    bool cmd_close(Atoms args, std::string& error);
    bool cmd_sched(Atoms args, std::string& error);
    bool cmd_sched_queued(Atoms args, std::string& error);
    bool prepare_sched(Atoms args, Delivery& out, std::string& error);
    bool cmd_param(Atoms args, std::string& error);  // param_command.cpp
    bool cmd_window(Atoms args, std::string& error);

    Patcher* patcher_ = nullptr;
    std::string file_;
    Listener* listener_ = nullptr;
    // Lines queued by "!sched&" that the session has not waited for yet
    // (main thread), and the first error one of them met (any thread).
    bool queued_ = false;
    std::mutex queued_mutex_;
    std::string queued_error_;
};

}  // namespace zolt::cli
