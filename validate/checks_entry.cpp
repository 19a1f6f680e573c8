// Entry points: the two exports, the module record, the dispatcher's
// answers and the GUI record.
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>

#include "engine/engine.h"
#include "engine/plugin_guard.h"
#include "validate/checks.h"

namespace validate::checks {

namespace {

constexpr unsigned char kFill = 0xA5;  // what the host puts in words it expects back unchanged

// Index 0 is the only one offered, so each of these must be refused: its neighbours, a larger
// number and both ends of the 32-bit range.
constexpr std::int32_t kOddIndexes[] = {1, 2, -1, 1000, INT_MAX, INT_MIN};

// True while every byte still holds the fill. A callee that writes exactly the fill pattern cannot
// be told from one that writes nothing: a 32-bit word set to 0xA5A5A5A5 reads as untouched.
bool Untouched(const void* words, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(words);
    for (std::size_t i = 0; i < bytes; ++i)
        if (p[i] != kFill) return false;
    return true;
}

// A null pointer is printed as a word instead of being read as a string.
std::string Text(const char* text) { return text != nullptr ? Quoted(text) : std::string("null"); }

// A marker the host passes as its pointer, to see it come back.
int g_host_marker = 0;

}  // namespace

// The load itself ran before any check (in a child of its own, where a
// constructor that exits, crashes or hangs fails this check).
void EntryLoad(Context& context) { context.Note("loaded " + context.library->Path()); }

// Asks for index 0 in a pre-filled record and checks which fields were written, asks again to see
// the answer repeat, then tries the indexes that are not offered.
void EntryProperties(Context& context) {
    const engine::guard::Inside call(context.library->Path().c_str(), "getModuleProperties");
    const auto get = context.library->getModuleProperties;
    SEModuleProperties properties;
    // Filling the record first lets a field the module never wrote be told from one it set to zero
    // or null.
    std::memset(&properties, kFill, sizeof properties);
    const std::int32_t answer = get(0, &properties);
    if (answer != 1)
        context.Fail("getModuleProperties(0) answered " + std::to_string(answer) + ", not 1");
    // The order of the three tests matters: an unwritten pointer holds fill bytes and a null one
    // points nowhere, so the first character is read only once both are ruled out.
    if (Untouched(&properties.short_name, sizeof properties.short_name) ||
        properties.short_name == nullptr || properties.short_name[0] == '\0')
        context.Fail("getModuleProperties(0) gave no short name");
    if (Untouched(&properties.long_name, sizeof properties.long_name) ||
        properties.long_name == nullptr || properties.long_name[0] == '\0')
        context.Fail("getModuleProperties(0) gave no long name");
    // Unlike the names, the about text may be empty; it only has to be written and not null.
    if (Untouched(&properties.about, sizeof properties.about) || properties.about == nullptr)
        context.Fail("getModuleProperties(0) gave no about text");
    if (Untouched(&properties.version_number, sizeof properties.version_number))
        context.Fail("getModuleProperties(0) wrote no version number");
    // The test runs the other way here: these two words must still hold the fill after the call.
    if (!Untouched(&properties.unused_12, sizeof properties.unused_12) ||
        !Untouched(&properties.unused_16, sizeof properties.unused_16))
        context.Fail(
            "getModuleProperties(0) wrote the words at offsets 12 and 16, which belong to the "
            "host");
    // The note below reads the short name through its pointer, which is only sound once the tests
    // above have passed.
    if (context.Failed()) return;
    context.Note("short name " + Text(properties.short_name) + ", version " +
                 std::to_string(properties.version_number));

    SEModuleProperties again;
    // Filled afresh, so a second call that writes nothing cannot pass on the values left by the
    // first.
    std::memset(&again, kFill, sizeof again);
    get(0, &again);
    // Pointers are compared, not text: the module has to hand out the same string addresses each
    // time, and equal strings at new addresses fail.
    if (again.short_name != properties.short_name || again.long_name != properties.long_name ||
        again.about != properties.about || again.version_number != properties.version_number)
        context.Fail("a second getModuleProperties(0) answered differently");

    // The first generation writes its version number before it looks at the
    // index; nothing else may be written for an index that is not offered.
    bool first_generation = false;
    // Reading the table can throw an EngineError. The flag then stays false, and the stricter rule
    // applies, under which the version number must stay untouched too.
    try {
        first_generation = !context.Table().sdk2;
    } catch (const engine::EngineError&) {
    }
    for (std::int32_t index : kOddIndexes) {
        SEModuleProperties odd;
        std::memset(&odd, kFill, sizeof odd);
        const std::int32_t odd_answer = get(index, &odd);
        if (odd_answer != 0)
            context.Fail("getModuleProperties(" + std::to_string(index) + ") answered " +
                         std::to_string(odd_answer) + ", not 0");
        // A first generation module may write its version number for a refused index, but only the
        // one it gave for index 0. For se_sdk2 the field must keep its fill.
        const bool version_ok =
            Untouched(&odd.version_number, sizeof odd.version_number) ||
            (first_generation && odd.version_number == properties.version_number);
        // Covers every byte ahead of version_number in one test; the version number has its own
        // rule in version_ok.
        if (!Untouched(&odd, offsetof(SEModuleProperties, version_number)) || !version_ok)
            context.Fail("getModuleProperties(" + std::to_string(index) +
                         ") wrote into the record" +
                         (first_generation ? " beyond its version number" : ""));
    }
}

// Goes through the pairs that must be refused, then makes two audio modules side by side, and last
// asks for the optional GUI part. What gets made here is never opened, only closed.
void EntryMakeModule(Context& context) {
    const engine::guard::Inside call(context.library->Path().c_str(), "makeModule");
    const auto make = context.library->makeModule;
    struct Pair {
        std::int32_t index;
        std::int32_t type;
    };
    // Each pair breaks the index, the type or both: {0, 3} is one past the last type, {-1, 2} a
    // GUI part at a wrong index. {0, 2} is absent because a module may offer it.
    static constexpr Pair kRefused[] = {{0, 0}, {0, 3},  {0, -1},  {0, INT_MAX}, {0, INT_MIN},
                                        {1, 1}, {2, 1},  {-1, 1},  {INT_MAX, 1}, {INT_MIN, 1},
                                        {1, 2}, {-1, 2}, {1000, 1}};
    for (const Pair& pair : kRefused) {
        void* made = make(pair.index, pair.type, &QuietHost, &g_host_marker);
        if (made == nullptr) continue;
        context.Fail("makeModule(" + std::to_string(pair.index) + ", " + std::to_string(pair.type) +
                     ") made something; only index 0 with type 1 (or 2 for a GUI part) may");
        // Closed when its magic tells what it is; anything else is left.
        const std::uint32_t magic = *static_cast<const std::uint32_t*>(made);
        if (magic == SE_MAGIC_SDK2 || magic == SE_MAGIC_GEN1) {
            auto* record = static_cast<SEModuleRecord*>(made);
            record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0);
        } else if (magic == SE_GUI_MAGIC) {
            // A GUI record is closed with opcode 1 through its own dispatcher, so the magic has to
            // pick the record type before the call.
            auto* record = static_cast<SEGUIRecord*>(made);
            record->dispatcher(record, 1, 0, 0, nullptr, 0);
        }
    }

    // Two markers at different addresses, so that a module which keeps one host pointer for all
    // its instances, or mixes them up, is noticed.
    int markers[2] = {};
    auto* first = static_cast<SEModuleRecord*>(make(0, 1, &QuietHost, &markers[0]));
    // Made while the first is still open. Had the first been closed before, its memory could be
    // reused and equal addresses would prove nothing.
    auto* second = static_cast<SEModuleRecord*>(make(0, 1, &QuietHost, &markers[1]));
    if (first == nullptr || second == nullptr) {
        context.Fail("makeModule(0, 1) made no module");
    } else {
        if (first == second || first->object == second->object)
            context.Fail("two makeModule(0, 1) calls gave the same instance");
        if (first->host_ptr != &markers[0] || second->host_ptr != &markers[1])
            context.Fail("the records do not hold the host pointers given to makeModule");
    }
    for (SEModuleRecord* record : {first, second})
        if (record != nullptr) record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0);

    void* gui = make(0, 2, &QuietHost, &g_host_marker);
    // The GUI part is optional, so null is noted and not failed.
    if (gui == nullptr) {
        context.Note("type 2: no GUI part");
    } else {
        auto* record = static_cast<SEGUIRecord*>(gui);
        // Only a record with the GUI magic is called. With any other magic the layout is unknown,
        // and so is whether a dispatcher sits where this type expects it.
        if (record->magic != SE_GUI_MAGIC)
            context.Fail("makeModule(0, 2) gave a record whose magic is " + Hex(record->magic) +
                         ", not a GUI record's");
        else
            record->dispatcher(record, 1, 0, 0, nullptr, 0);
    }
}

// Checks the fields of a fresh record first, and only when all of them hold makes a call through
// it and closes the module.
void EntryRecord(Context& context) {
    RawModule module(context, &QuietHost, &g_host_marker);
    // A reference to the module's own record, not a copy, so it is used only until Close below.
    const SEModuleRecord& r = *module.Record();
    if (r.magic != SE_MAGIC_SDK2 && r.magic != SE_MAGIC_GEN1)
        context.Fail("magic is " + Hex(r.magic) + ", neither " + Hex(SE_MAGIC_SDK2) + " nor " +
                     Hex(SE_MAGIC_GEN1));
    if (r.version != 1) context.Fail("version is " + std::to_string(r.version) + ", not 1");
    if (r.host_ptr != &g_host_marker)
        context.Fail("host_ptr is not the host pointer given to makeModule");
    if (r.object == nullptr) context.Fail("object is null");
    if (r.reserved_16 != 0)
        context.Fail("the word at offset 16 is " + Hex(static_cast<std::uintptr_t>(r.reserved_16)) +
                     ", not 0");
    if (r.dispatcher == nullptr) context.Fail("dispatcher is null");
    if (r.process_function == nullptr) context.Fail("process_function is null");
    if (r.event_function == nullptr) context.Fail("event_function is null");
    // Words are counted from the start of the record: i = 0 is word 8 and i = 3 is word 11.
    for (int i = 0; i < 4; ++i)
        if (r.reserved_32[i] != 0)
            context.Fail("word " + std::to_string(8 + i) + " is " +
                         Hex(static_cast<std::uintptr_t>(r.reserved_32[i])) + ", not 0");
    // The call below goes through process_function with object, and either may have just been
    // found null.
    if (context.Failed()) return;
    // The function installed before open does nothing; a call of no samples
    // must be harmless.
    {
        // The inner scope ends the guard right after the process call, so Close is not made under
        // that name.
        const engine::guard::Inside call(context.library->Path().c_str(), "process call");
        r.process_function(r.object, 0, 0);
    }
    context.Note(r.magic == SE_MAGIC_SDK2 ? "se_sdk2 generation" : "first generation");
    // A close has to answer 1, where MOD_OPEN has to answer 0 (see EntryDispatcher).
    const std::intptr_t closed = module.Close();
    if (closed != 1) context.Fail("MOD_CLOSE answered " + std::to_string(closed) + ", not 1");
}

namespace {

// Opcodes 0 to 32 and 0xFFFFFFFF but MOD_OPEN and MOD_CLOSE, with the
// arguments a host would pass, against the answers of the contract.
void SweepOpcodes(Context& context, const std::string& when, float sample_rate, int block_size,
                  const std::function<std::intptr_t(std::int32_t, std::int32_t, std::int32_t, void*,
                                                    SEOptWord)>& dispatch,
                  SEModuleRecord* record, bool sdk2, int descriptions) {
    // The sweep reaches the module only through `dispatch`, so the same expectations serve a bare
    // record and an instance inside an engine. A wrong answer is recorded and the sweep goes on,
    // so one run can report several opcodes.
    std::vector<std::int32_t> opcodes;
    // 7 and 10 belong to the GUI side: a host never sends them to an audio
    // module, and se_sdk2's checked build reports them as a contract fault.
    for (std::int32_t opcode = 2; opcode <= 32; ++opcode)
        if (opcode != GUI_OPCODE_7 && opcode != GUI_OPCODE_10) opcodes.push_back(opcode);
    // As a signed 32-bit number this is -1, the only negative opcode in the list; the name below
    // relies on that to print it in hex.
    opcodes.push_back(static_cast<std::int32_t>(0xFFFFFFFFu));
    for (std::int32_t opcode : opcodes) {
        const std::string name =
            "opcode " + (opcode < 0 ? Hex(0xFFFFFFFFu) : std::to_string(opcode)) + " " + when;
        auto expect = [&](std::intptr_t answer, std::intptr_t wanted, const std::string& args) {
            if (answer != wanted)
                context.Fail(name + args + " answered " + std::to_string(answer) + ", not " +
                             std::to_string(wanted));
        };
        switch (opcode) {
            case MOD_SET_SAMPLE_RATE:
                // The rate travels as a float in the last argument, with index and value at 0. It
                // is the caller's own rate, so an open instance is told the rate it already runs
                // at.
                expect(dispatch(opcode, 0, 0, nullptr, se_opt_from_float(sample_rate)), 0, "");
                break;
            case MOD_SET_BLOCK_SIZE:
                // The size goes in the value argument and, like the rate, matches what the caller
                // already runs with.
                expect(dispatch(opcode, 0, block_size, nullptr, 0), 0, "");
                break;
            case MOD_GET_PIN_PROPERTIES: {
                // Numbers outside the table are the pin checks' business.
                SEPinProperties properties;
                // Zeroed so that fields the module does not write still hold a known value.
                std::memset(&properties, 0, sizeof properties);
                // Pin 0 exists only when the module describes at least one pin: with three
                // descriptions the answer must be 1, with none 0.
                expect(dispatch(opcode, 0, 0, &properties, 0), descriptions > 0 ? 1 : 0,
                       " for pin 0");
                break;
            }
            case MOD_RESET:
                // The answer must be 0 for each index, the negative one included.
                for (std::int32_t index : {0, 1, -1})
                    expect(dispatch(opcode, index, 0, nullptr, 0), 0,
                           " index " + std::to_string(index));
                break;
            case MOD_DESCRIBE_PROCESS_FUNCTION: {
                const std::intptr_t answer = dispatch(opcode, 0, 0, nullptr, 0);
                // The first generation has no such block and must answer 0, so the answer must not
                // be followed as an address.
                if (!sdk2) {
                    expect(answer, 0, " (first generation)");
                    break;
                }
                // Zero would be a null address, and the block is read through it below.
                if (answer == 0) {
                    context.Fail(
                        name + " answered 0; se_sdk2 answers the address of its description block");
                    break;
                }
                // The answer is the address of four pointer-sized words: 1, the size of three
                // pointers (12 bytes in a 32-bit build, 24 in a 64-bit one), the address of the
                // reference, and 0.
                const auto* block = reinterpret_cast<const std::intptr_t*>(answer);
                const auto reference_bytes = static_cast<std::intptr_t>(3 * sizeof(void*));
                // A null block[2] is caught here, before the reference is read through it.
                if (block[0] != 1 || block[1] != reference_bytes || block[2] == 0 ||
                    block[3] != 0) {
                    context.Fail(name + " gave the block {" + std::to_string(block[0]) + ", " +
                                 std::to_string(block[1]) + ", " +
                                 Hex(static_cast<std::uintptr_t>(block[2])) + ", " +
                                 std::to_string(block[3]) + "}, not {1, " +
                                 std::to_string(reference_bytes) + ", reference, 0}");
                    break;
                }
                const auto* reference = reinterpret_cast<const SEProcessFunction*>(block[2]);
                // The first word of the reference must equal the process function the record holds
                // now; it is read after the dispatch, so a function installed by an earlier call
                // is the one compared.
                if (*reference != record->process_function)
                    context.Fail(name +
                                 ": the reference does not hold the record's process function");
                break;
            }
            default:
                // The remaining opcodes are sent with zero arguments and a null pointer, and must
                // answer 0.
                expect(dispatch(opcode, 0, 0, nullptr, 0), 0, "");
                break;
        }
    }
}

}  // namespace

// Sweeps the opcodes twice: on a bare module that has not been opened, then on an instance that an
// engine has opened and run for a block. The engine then runs another block, and its breaches are
// read at the end.
void EntryDispatcher(Context& context) {
    const PinTable& table = context.Table();
    // Decides the answer the sweep expects for pin 0.
    const int descriptions = static_cast<int>(table.descriptions.size());

    {
        RawModule module(context, &QuietHost, &g_host_marker);
        SweepOpcodes(
            context, "before open", 44100.0f, 1024,
            [&](std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr,
                SEOptWord opt) { return module.Dispatch(opcode, index, value, ptr, opt); },
            module.Record(), table.sdk2, descriptions);
        // The sweep leaves out MOD_OPEN and MOD_CLOSE because they would change the module's state
        // under it, so their answers are tested here, in the order a host sends them.
        const std::intptr_t opened = module.Dispatch(MOD_OPEN);
        if (opened != 0) context.Fail("MOD_OPEN answered " + std::to_string(opened) + ", not 0");
        const std::intptr_t closed = module.Close();
        if (closed != 1) context.Fail("MOD_CLOSE answered " + std::to_string(closed) + ", not 1");
    }

    // After open, with the pins of a real host.
    engine::EngineOptions options;
    // Differs from the 44100 Hz and 1024 samples of the first sweep; the same options are handed
    // to the second sweep, so it repeats the engine's real settings.
    options.sample_rate = 48000.0f;
    options.block_size = 256;
    engine::Engine engine(options);
    engine::InstanceOptions instance_options;
    instance_options.label = "dispatcher";
    engine::Instance& a = engine.AddInstance(context.library, instance_options);
    // The second instance does not take part in the sweep. It is there for the comparison of
    // description blocks further down.
    engine::Instance& b = engine.AddInstance(context.library, instance_options);
    engine.Open();
    // One block before the sweep, so the opcodes reach an instance that has already processed.
    engine.RunBlock();
    SweepOpcodes(
        context, "after open", options.sample_rate, options.block_size,
        [&](std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr, SEOptWord opt) {
            return a.Dispatch(opcode, index, value, ptr, opt);
        },
        a.Record(), table.sdk2, descriptions);
    // Another block after the sweep gives a module upset by the opcodes the chance to show it as a
    // breach.
    engine.RunBlock();
    if (table.sdk2) {
        // One block per library, holding the reference of the instance that asked last.
        const std::intptr_t from_a = a.Dispatch(MOD_DESCRIBE_PROCESS_FUNCTION);
        // b must ask after a: the shared block then has to describe b, and only b's process
        // function is compared with it. Asked the other way round, a correct module would fail.
        const std::intptr_t from_b = b.Dispatch(MOD_DESCRIBE_PROCESS_FUNCTION);
        if (from_a != from_b)
            context.Fail("MOD_DESCRIBE_PROCESS_FUNCTION gave two instances different blocks");
        else if (from_b != 0 && *reinterpret_cast<const SEProcessFunction*>(
                                    reinterpret_cast<const std::intptr_t*>(from_b)[2]) !=
                                    b.Record()->process_function)
            context.Fail(
                "MOD_DESCRIBE_PROCESS_FUNCTION's block does not describe the instance that asked "
                "last");
    }
    // Breaches gather in the engine over both blocks and the sweep, so they are read last. Those
    // that FpControlBreach picks out are not counted by this check.
    for (const engine::Breach& breach : engine.Breaches())
        if (!FpControlBreach(breach))
            context.Fail("after the opcodes, " + breach.instance + " at clock " +
                         std::to_string(breach.sample_clock) + ": " + breach.what);
    context.Note(
        "opcodes 0 to 32 and 0xFFFFFFFF before and after open, but 7 and 10, which a host never "
        "sends to an audio module");
}

// Checks the GUI record's fields, sends it the opcodes and closes it last. A wrong magic or a null
// dispatcher ends the check early, since no call could then be made; other wrong fields are
// recorded and the check goes on.
void EntryGui(Context& context) {
    const engine::guard::Inside call(context.library->Path().c_str(), "GUI dispatcher");
    void* made = context.library->makeModule(0, 2, &QuietHost, &g_host_marker);
    // A module without a GUI part is skipped rather than passed or failed.
    if (made == nullptr) {
        context.Skip("no GUI part offered (makeModule(0, 2) is null)");
        return;
    }
    auto* record = static_cast<SEGUIRecord*>(made);
    if (record->magic != SE_GUI_MAGIC) {
        context.Fail("the GUI record's magic is " + Hex(record->magic) + ", not " +
                     Hex(SE_GUI_MAGIC) + " (the object is left open: its kind is unknown)");
        return;
    }
    if (record->version != 1)
        context.Fail("the GUI record's version is " + std::to_string(record->version) + ", not 1");
    if (record->dispatcher == nullptr) {
        context.Fail("the GUI record's dispatcher is null");
        return;
    }
    if (record->host_ptr != &g_host_marker)
        context.Fail("the GUI record does not hold the host pointer given");
    if (record->object == nullptr) context.Fail("the GUI record's object is null");
    // Counted in words from the start of the record: i = 0 is word 5 and i = 4 is word 9.
    for (int i = 0; i < 5; ++i)
        if (record->reserved_20[i] != 0)
            context.Fail("the GUI record's word " + std::to_string(5 + i) + " is not 0");

    // The last round, 33, stands for 0xFFFFFFFF, so opcode 33 itself is never sent. Opcode 1 is
    // left out because it closes the record, which the later rounds still need.
    for (std::uint32_t opcode = 0; opcode <= 33; ++opcode) {
        if (opcode == 1) continue;
        const std::uint32_t sent = opcode == 33 ? 0xFFFFFFFFu : opcode;
        // Each opcode is tried with three indexes and must give an accepted answer for each.
        for (std::int32_t index : {0, 1, 2}) {
            const std::intptr_t answer =
                record->dispatcher(record, static_cast<std::int32_t>(sent), index, 0, nullptr, 0);
            // Opcode 10 may answer 0 or 1; the others must answer 0.
            const bool ok = sent == 10 ? (answer == 0 || answer == 1) : answer == 0;
            if (!ok)
                context.Fail("GUI opcode " +
                             (sent == 0xFFFFFFFFu ? Hex(sent) : std::to_string(sent)) + " index " +
                             std::to_string(index) + " answered " + std::to_string(answer) +
                             (sent == 10 ? ", not 0 or 1" : ", not 0"));
        }
    }
    // Sent last, since the record is not to be used after it. Like MOD_CLOSE on an audio module,
    // it must answer 1.
    const std::intptr_t closed = record->dispatcher(record, 1, 0, 0, nullptr, 0);
    if (closed != 1) context.Fail("GUI opcode 1 answered " + std::to_string(closed) + ", not 1");
    context.Note("GUI record checked; opcodes 0 to 32 and 0xFFFFFFFF");
}

}  // namespace validate::checks
