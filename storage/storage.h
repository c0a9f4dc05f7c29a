// The storage object's instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "clients/lifetime.h"
#include "host/published.h"
#include "slots/slot_maps.h"
#include "zolt/containers.h"
#include "zolt/patcher.h"
#include "windows/requests.h"
#include "zolt/sched.h"

namespace vrex {

struct Item;

// State of one XML preset read (files/xml.cpp), reset before each parse.
struct XmlReadState {
    // The element stack: per open recognised element the node it resolved to
    // (null: none). Its 512 levels exist only during a parse.
    std::vector<Item*> levels;
    int32_t depth = 0;     // levels in use
    int32_t ignored = 0;   // recognised elements open beyond the 512th level
    int32_t slot = -1;     // the open slot element's number; -1: none
    uint8_t lock = 0;      // the open slot element said it is locked
    zolt::Symbol* slot_name = nullptr;  // the empty symbol once created
    uint8_t active_reset = 0;           // this clientstate element set every client active
};

// Fields in declaration order; byte fields are 0/1 flags unless said otherwise.
// Symbols start null and get their first value at creation.
struct Storage : zolt::Object {
    // Both are read by change reports on any thread while the main thread
    // clears them as the box goes.
    Published<zolt::Patcher*> patcher{nullptr};  // the patch holding the object; root of discovery
    Published<zolt::Box*> box{nullptr};          // fetched by the start-up task
    zolt::Symbol* name = nullptr;      // attribute: the scripting name
    zolt::Symbol* default_file_name = nullptr;
    zolt::Symbol* explicit_file_name = nullptr;  // null: no name was given at creation
    zolt::Object* client_window = nullptr;
    zolt::Object* storage_window = nullptr;
    Published<zolt::Linklist*> client_list{nullptr};  // first entry: the root node
    zolt::Hashtab* alias_table = nullptr;             // alias -> full name
    zolt::Hashtab* lookup_table = nullptr;            // box or attribute -> quick-lookup record
    zolt::Hashtab* name_table = nullptr;              // full name -> client record
    // How many of its records ask to be pulled before stores (never fewer):
    // with none, a store walks no record for it.
    std::atomic<int32_t> pull_clients{0};
    // The current slot: a store and a recall may set it on two threads at
    // once, so it is set and read under current_lock.
    std::mutex current_lock;
    int32_t current_a = -1;
    int32_t current_b = -1;
    std::atomic<int32_t> last_stored{-1};
    int32_t current_count = 1;  // 1 or 3
    zolt::Atom current_atoms[3] = {{zolt::AtomType::Long, {.w_long = -1}}, {}, {}};
    XmlReadState xml;
    uint8_t flat = 0;
    uint8_t autovrex_vis = 0;
    // Attributes that stores, recalls and change reports read on any thread.
    std::atomic<uint8_t> dirty{0};
    // Flags that stores, recalls and change reports set on any thread.
    std::atomic<uint8_t> edited{0};
    std::atomic<uint8_t> modified{0};
    uint8_t savemode = 1;
    std::atomic<uint8_t> recalling{0};
    Published<uint8_t> initialising{1};  // until the start-up task has built the client hierarchy
    SlotMaps slot_maps;  // the used-slot map and the slot-name map, under their own lock
    std::atomic<uint8_t> outputmode{0};           // 0..6
    uint8_t greedy = 0;                           // 0..2
    uint8_t autorestore = 1;
    uint8_t close_guard = 0;
    uint8_t freebang_heard = 0;  // the close protection of the free ran already
    uint8_t notifymode = 0;
    std::atomic<uint8_t> changemode{0};
    std::atomic<uint8_t> force_send{1};
    zolt::Symbol* filename = nullptr;  // the current preset file; empty: none
    int16_t file_path = 0;
    zolt::Qelem* startup_task = nullptr;
    uint8_t startup_scheduled = 0;
    uint8_t autowatch = 0;
    zolt::Object* file_watcher = nullptr;
    zolt::Qelem* rebuild_task = nullptr;
    uint8_t backupmode = 0;  // the host's char; a signed count of backups
    uint8_t startup_load = 0;
    uint8_t activewritemode = 0;
    uint8_t active_reset = 0;
    uint8_t subscribemode = 0;
    zolt::Hashtab* subscriptions = nullptr;  // subscribed names -> nothing
    uint8_t nested_rebuild_guard = 0;
    Published<uint8_t> building{0};
    // While a rebuild runs: the records of each list by short name (discovery.cpp).
    struct ShortNames* short_names = nullptr;
    uint8_t file_format = 0;  // FORMAT_JSON or FORMAT_XML
    zolt::Dictionary* last_dictionary = nullptr;
    uint8_t paraminitmode = 0;
    zolt::Qelem* refresh_task = nullptr;
    // Records and quick-lookup records that left the hierarchy and the tables
    // (main thread only), the walks that may still hold them, and the task
    // that frees them when those walks have ended (clients/lifetime.h).
    std::vector<zolt::Object*> retired;
    WalkCount walks;
    zolt::Qelem* reclaim_task = nullptr;
    uint8_t fileusagemode = 0;
    zolt::Object* pending_value = nullptr;  // a dictionary or atom array given before start-up
    zolt::Hashtab* registered_values = nullptr;
    zolt::Dictionary* box_dictionary = nullptr;  // the state saved with the box, until start-up
    uint8_t writing = 0;
    // Made by the JSON reader on the main thread; named stores and recalls look in it.
    Published<zolt::Hashtab*> placeholders{nullptr};
    uint8_t writefilter = 1;
    uint8_t naming_box = 0;  // the object is setting its box's scripting name itself
    // The name and default file name creation gave, before any "@name":
    // start-up returns to them when the box refuses the name.
    zolt::Symbol* creation_name = nullptr;
    zolt::Symbol* creation_file_name = nullptr;
    // The typed value output's registration prefix (a unique symbol made on
    // first use) and the lock under which one output at a time registers its
    // copy and records it in registered_values: outputs come from any thread.
    struct {
        std::mutex lock;
        zolt::Symbol* prefix = nullptr;
    } typed_registry;
    // Window work asked for on other threads, until the main thread does it.
    WindowRequests window_requests;
};

}  // namespace vrex
