/*
 * Reads an earlier run's JSON result file, decides whether it may be compared with the present
 * run, and turns the two into table rows of cycles per pixel with a verdict. Bytes go through
 * readBaseline, where a streaming parser fills a SavedBaseline and a final check accepts or
 * refuses it, then through checkBaseline, which compares the settings, and then compareWithSaved,
 * which builds the rows. That order matters, because the comparison itself checks neither shape
 * nor settings. loadBaseline runs the first steps from a path, and compareWithBaseline runs the
 * whole chain on bytes in memory. A refusal travels as false with its reason in *why.
 */
#include "Baseline.h"

#include <errno.h>
#include <fcntl.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Implementations.h"
#include "Log.h"
#include "Options.h"
#include "Results.h"
#include "Statistics.h"
#include "Utils.h"

namespace {

using Json = nlohmann::json;

// The layouts whose runs this reader understands: 2 added the wider
// implementations, 3 the intervals; the runs are the same in both.
constexpr uint64_t kOldestSchema = 2;
constexpr uint64_t kNewestSchema = 3;

// Prefix for refusals about the document's shape; limits, layout versions and differing settings
// are worded without it, since such a file may well be a genuine one.
std::string foreign(const std::string& what) { return "not a result file of strevik: " + what; }

// The kind of a JSON value, as far as the checks tell kinds apart.
enum class Kind : uint8_t { Missing, Null, Boolean, Unsigned, Integer, Float, String, Object, Array };

// A member the checks read: its kind and, for a number or a boolean, its
// value. Of a string only whether it is "strevik" is kept.
struct Member {
    Kind kind = Kind::Missing;
    uint64_t count = 0;  // Unsigned
    double number = 0;   // any number
    bool flag = false;   // Boolean: its value; String: "strevik"
};

// A sigma written as 1 arrives as Unsigned and one written as 1.4 as Float, so a real-valued
// setting has to accept every numeric kind.
bool isNumber(const Member& member) {
    return member.kind == Kind::Unsigned || member.kind == Kind::Integer || member.kind == Kind::Float;
}

// Tells an absent member from one of the wrong kind, so that the reason says which; *why is left
// alone on success.
bool needObject(const Member& member, const std::string& name, std::string* why) {
    if (member.kind == Kind::Missing) *why = foreign("no " + name);
    else if (member.kind != Kind::Object) *why = foreign(name + " is not an object");
    return member.kind == Kind::Object;
}

// Only a plain non-negative integer passes: 3 does, while 3.0 and -3 reach the reader as other
// kinds and are refused. *value is written even on a refusal, so callers must go by the result.
bool needCount(const Member& member, const std::string& name, uint64_t* value, std::string* why) {
    if (member.kind == Kind::Missing) *why = foreign("no " + name);
    else if (member.kind != Kind::Unsigned) *why = foreign(name + " is not a whole number");
    *value = member.count;
    return member.kind == Kind::Unsigned;
}

// One element of a runs list as it is read.
struct RunMembers {
    // Every stage starts as Missing, which lets keepRun tell a stage the run never named from one
    // with a bad value.
    Member stages[kStageCount];
    Member total, valid;
    Member switches[kStageCount], migrations[kStageCount];
};

// What the file says of one implementation it names.
struct SavedImplementation {
    Member self;           // implementations.NAME
    Member runs;           // implementations.NAME.runs
    // Counts every element of the list, also refused, invalid and surplus ones, so it can exceed
    // the number of runs kept.
    uint64_t runCount = 0;
    std::string runError;  // the first refused run's reason; its later runs are not kept
};

// A key against a literal, the lengths first: most keys of a file are
// compared with several literals, millions of times.
template <size_t N>
bool is(const std::string& key, const char (&literal)[N]) {
    // N includes the literal's closing null: "low" has N = 4 and three bytes are compared.
    return key.size() == N - 1 && memcmp(key.data(), literal, N - 1) == 0;
}

// Gives the stage's index, or -1 for a key that names no stage; callers must test for it before
// indexing.
int stageOfKey(const std::string& key) {
    for (int stage = 0; stage < kStageCount; stage++) {
        const size_t length = strlen(stageKeys[stage]);
        if (key.size() == length && memcmp(key.data(), stageKeys[stage], length) == 0) return stage;
    }
    return -1;
}

// The match is exact and case-sensitive; -1 stands for a name this program has no row for.
int implementationOfName(const std::string& name) {
    for (uint8_t row = 0; row < kImplCount; row++) {
        if (name == implementations[row].name) return row;
    }
    return -1;
}

// The events of the parser, in one pass over the bytes: the members the
// checks read are noted, the kept runs are stored as each run ends, and
// every other value is parsed and dropped. So a file costs no more memory
// than its kept runs, whatever it holds besides, and nests as deep as it likes.
class Reader : public nlohmann::json_sax<Json> {
public:
    // The target is borrowed and must outlive the reader. Its runs are filled while parsing, its
    // settings and presence flags only in accept.
    explicit Reader(SavedBaseline* saved) : saved_(saved) {}

    bool failed = false;   // not JSON
    size_t errorByte = 0;  // where the parser stopped

    // The refusal the members give, checked in the order of the document's layout.
    bool accept(std::string* why) const;

    // All the scalar events end in scalar(), each with the fields its kind uses; fields not given
    // keep their defaults, so a count is nonzero only for Unsigned.
    bool null() override { return scalar({Kind::Null}); }
    bool boolean(bool value) override { return scalar({Kind::Boolean, 0, 0, value}); }
    bool number_integer(number_integer_t value) override { return scalar({Kind::Integer, 0, double(value)}); }
    bool number_unsigned(number_unsigned_t value) override {
        return scalar({Kind::Unsigned, value, double(value)});
    }
    bool number_float(number_float_t value, const string_t&) override { return scalar({Kind::Float, 0, value}); }
    bool string(string_t& value) override { return scalar({Kind::String, 0, 0, value == "strevik"}); }
    bool binary(binary_t&) override { return scalar({Kind::Null}); }  // JSON text has none
    bool start_object(size_t) override { return start(Kind::Object); }
    bool start_array(size_t) override { return start(Kind::Array); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }
    bool key(string_t& name) override {
        // Keys inside a skipped value must not overwrite the frame's key, which belongs to the
        // container around it. With nothing skipped, the innermost open object has a frame, so
        // back() exists.
        if (skipped_ == 0) frames_.back().key.assign(name);
        return true;
    }
    bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) override {
        failed = true;
        errorByte = position;
        // Returning false stops the parser; readBaseline then looks at failed before it asks
        // accept, as the members may be only half read.
        return false;
    }

private:
    // The containers whose members are read.
    enum class Role : uint8_t {
        Root, Context, Image, Options, Implementations, Implementation, Runs, Run, Counters, CounterStage
    };
    // One open container on the path from the root. The key is the latest one seen in it and names
    // the value that starts next; in a runs list it stays empty.
    struct Frame {
        Role role;
        int which;  // Implementation, Runs, Run, Counters, CounterStage: the row
        int stage;  // CounterStage
        std::string key;
    };

    bool scalar(const Member& value) {
        if (skipped_ > 0) return true;
        // Null stands for any scalar here, so memberFor clears what the value replaces but opens
        // no frame.
        Member* member = memberFor(Kind::Null);
        if (member != nullptr) *member = value;
        return true;
    }

    bool start(Kind kind) {
        // Inside a skipped value only the depth counts: for [[{}]] under an unread key it goes 1,
        // 2, 3 and back to 0, where reading resumes.
        if (skipped_ > 0) {
            skipped_++;
            return true;
        }
        const size_t depth = frames_.size();
        Member* member = memberFor(kind);
        // The kind is noted even if the container is then skipped, so accept can say "is not a
        // list" where an object stood instead of a list.
        if (member != nullptr) member->kind = kind;
        // memberFor pushed a frame when the container is one whose members are read.
        if (frames_.size() == depth) skipped_ = 1;
        return true;
    }

    bool end() {
        if (skipped_ > 0) {
            skipped_--;
            return true;
        }
        // Copied, since pop_back destroys the original and the role and row are needed afterwards.
        const Frame frame = frames_.back();
        frames_.pop_back();
        // A run can be judged only at its closing brace, because its total, stages, validity and
        // counters may come in any order.
        if (frame.role == Role::Run) keepRun(frame.which);
        return true;
    }

    void push(Role role, int which = -1, int stage = -1) { frames_.push_back({role, which, stage, std::string()}); }

    // Where a value starting now goes, null when nowhere. A container of
    // `kind` (Null for a scalar) whose members are read gets its frame; the
    // state a value replaces is cleared first, since the last of two equal
    // keys is the one that counts.
    Member* memberFor(Kind kind) {
        const bool object = kind == Kind::Object;
        // No open frame means this is the document's outermost value. A list or scalar there gets
        // no frame, and accept refuses it by the kind left in root_.
        if (frames_.empty()) {
            if (object) push(Role::Root);
            return &root_;
        }
        // A push may move the vector's storage, so neither frame nor key may be used after one;
        // the cases copy the row they need first. The returned pointers are into the reader itself
        // and stay valid.
        Frame& frame = frames_.back();
        const std::string& key = frame.key;
        switch (frame.role) {
            case Role::Root:
                if (is(key, "context")) {
                    context_ = program_ = schema_ = image_ = options_ = {};
                    // The nested members go too: without this, a second context lacking an image
                    // width would inherit the first one's.
                    for (Member* member : {&width_, &height_, &bpp_, &radius_, &low_, &high_, &sigma_}) *member = {};
                    if (object) push(Role::Context);
                    return &context_;
                }
                if (is(key, "implementations")) {
                    // This also empties the runs already stored in the caller's structure, which
                    // would otherwise survive a repeated "implementations".
                    for (uint8_t row = 0; row < kImplCount; row++) clearImplementation(row);
                    unknown_.clear();
                    hasUnknown_ = false;
                    if (object) push(Role::Implementations);
                    return &measured_;
                }
                return nullptr;
            case Role::Context:
                if (is(key, "program")) return &program_;
                if (is(key, "schema_version")) return &schema_;
                if (is(key, "image")) {
                    width_ = height_ = bpp_ = {};
                    if (object) push(Role::Image);
                    return &image_;
                }
                if (is(key, "options")) {
                    radius_ = low_ = high_ = sigma_ = {};
                    if (object) push(Role::Options);
                    return &options_;
                }
                return nullptr;
            case Role::Image:
                return is(key, "width") ? &width_ : is(key, "height") ? &height_ : is(key, "bpp") ? &bpp_ : nullptr;
            case Role::Options:
                return is(key, "radius") ? &radius_
                       : is(key, "low")  ? &low_
                       : is(key, "high") ? &high_
                       : is(key, "sigma") ? &sigma_
                                        : nullptr;
            case Role::Implementations: {
                const int which = implementationOfName(key);
                // An unknown name does not stop the parse: a later syntax error takes precedence,
                // and accept reports the name when its turn comes in the sorted order. Its value
                // is skipped.
                if (which < 0) {
                    // The first in the order of names is the one named, as the checks go by name.
                    if (!hasUnknown_ || key < unknown_) unknown_ = key;
                    hasUnknown_ = true;
                    return nullptr;
                }
                // A repeated name starts afresh, so its runs never mix with those of the earlier
                // entry.
                clearImplementation(uint8_t(which));
                if (object) push(Role::Implementation, which);
                return &implementations_[which].self;
            }
            case Role::Implementation: {
                if (key != "runs") return nullptr;
                const int which = frame.which;
                SavedImplementation& saved = implementations_[which];
                // A second "runs" in the same implementation replaces the first completely: count,
                // reason and kept runs.
                saved.runCount = 0;
                saved.runError.clear();
                saved_->kept[which].clear();
                if (kind == Kind::Array) push(Role::Runs, which);
                return &saved.runs;
            }
            case Role::Runs: {
                const int which = frame.which;
                SavedImplementation& saved = implementations_[which];
                // The index is taken before the increment, so the element being read is runCount -
                // 1 from here on, which is how keepRun names it.
                const uint64_t index = saved.runCount++;
                if (saved.runCount > kBaselineMaxRuns) {
                    // Refused for its length: nothing more is kept of it.
                    std::vector<SavedRun>().swap(saved_->kept[which]);
                    return nullptr;
                }
                // After a refused run the rest are only counted. The count must go on, since
                // accept reports an overlong list before it reports a bad run.
                if (!saved.runError.empty()) return nullptr;
                if (!object) {
                    saved.runError = foreign("implementations." + std::string(implementations[which].name) + ".runs[" +
                                             std::to_string(index) + "] is not an object");
                    return nullptr;
                }
                // One buffer serves all runs, as a run cannot contain another; clearing it keeps a
                // member missing here from being filled by the run before.
                run_ = {};
                push(Role::Run, which);
                return nullptr;
            }
            case Role::Run: {
                // Stage keys are tried first, then the other members; anything else in a run is
                // skipped.
                const int stage = stageOfKey(key);
                if (stage >= 0) return &run_.stages[stage];
                if (is(key, "total")) return &run_.total;
                if (is(key, "valid")) return &run_.valid;
                if (is(key, "counters")) {
                    // Done whatever the new value's kind, so a later "counters": null wipes
                    // earlier counters as well.
                    for (int s = 0; s < kStageCount; s++) run_.switches[s] = run_.migrations[s] = {};
                    if (object) push(Role::Counters, frame.which);
                }
                return nullptr;
            }
            case Role::Counters: {
                const int stage = stageOfKey(key);
                if (stage < 0) return nullptr;
                // A repeated stage within the counters loses both of its counts, even if the new
                // entry gives only one of them.
                run_.switches[stage] = run_.migrations[stage] = {};
                if (object) push(Role::CounterStage, frame.which, stage);
                return nullptr;
            }
            case Role::CounterStage:
                return is(key, "context_switches") ? &run_.switches[frame.stage]
                       : is(key, "migrations")     ? &run_.migrations[frame.stage]
                                                 : nullptr;
        }
        return nullptr;
    }

    // The state is split between the reader and the caller's structure, and both halves must be
    // reset together.
    void clearImplementation(uint8_t which) {
        implementations_[which] = {};
        saved_->kept[which].clear();
    }

    // A run at its end: refused with its reason, left out when the outlier
    // pass dropped it, or kept with the stages its counters saw interrupted.
    void keepRun(int which) {
        SavedImplementation& saved = implementations_[which];
        // The name of a member of this run, made only for a refusal.
        const auto at = [&saved, which](const char* key) {
            return "implementations." + std::string(implementations[which].name) + ".runs[" +
                   std::to_string(saved.runCount - 1) + "]." + key;
        };
        // Value-initialised, so the bit masks start empty and the loop below only has to set bits.
        SavedRun kept = {};
        uint64_t sum = 0;
        // The step past the last stage is the total: index kStageCount holds it in cycles, and the
        // table rows use the same convention.
        for (int stage = 0; stage <= kStageCount; stage++) {
            const Member& member = stage < kStageCount ? run_.stages[stage] : run_.total;
            if (member.kind != Kind::Unsigned) {
                const std::string name = at(stage < kStageCount ? stageKeys[stage] : "total");
                saved.runError = foreign(member.kind == Kind::Missing ? "no " + name : name + " is not a whole number");
                return;
            }
            kept.cycles[stage] = member.count;
            if (stage < kStageCount) sum += member.count;  // modulo 2^64, as the program sums a run
        }
        // Guards against a run whose figures do not belong together: stages adding up to 600 with
        // a total of 610 refuse the file.
        if (kept.cycles[kStageCount] != sum) {
            saved.runError = foreign(at("total") + " is not the sum of its stages");
            return;
        }
        if (run_.valid.kind == Kind::Missing) {
            saved.runError = foreign("no " + at("valid"));
            return;
        }
        if (run_.valid.kind != Kind::Boolean) {
            saved.runError = foreign(at("valid") + " is not true or false");
            return;
        }
        // Comes after the checks, so a malformed run refuses the file even when it is marked
        // invalid; a well-formed invalid one is just left out.
        if (!run_.valid.flag) return;
        for (int stage = 0; stage < kStageCount; stage++) {
            // A counter of another type is taken as not read.
            const Member& switches = run_.switches[stage];
            const Member& migrations = run_.migrations[stage];
            // Either counter being read is enough for the stage to count as watched. With 0
            // switches and 3 migrations, stage 2 sets bit 2 (value 4) in both masks; with 0 and 0
            // it sets it in counted only; with both null in neither.
            const bool counted = switches.kind == Kind::Unsigned || migrations.kind == Kind::Unsigned;
            const bool interrupted = (switches.kind == Kind::Unsigned && switches.count != 0) ||
                                     (migrations.kind == Kind::Unsigned && migrations.count != 0);
            kept.counted |= uint8_t(counted << stage);
            kept.interrupted |= uint8_t(interrupted << stage);
        }
        saved_->kept[which].push_back(kept);
    }

    // Not owned; keepRun and the clearing code write its runs directly, to avoid holding a second
    // copy.
    SavedBaseline* saved_;
    std::vector<Frame> frames_;
    size_t skipped_ = 0;  // depth inside a value nothing is read from
    Member root_, context_, program_, schema_, image_, options_;
    Member width_, height_, bpp_, radius_, low_, high_, sigma_;
    // The "implementations" member itself, as opposed to the entries inside it.
    Member measured_;
    SavedImplementation implementations_[kImplCount];
    // Kept apart from unknown_, because a JSON key may itself be empty and the text alone could
    // not tell.
    bool hasUnknown_ = false;
    std::string unknown_;
    // The run being read at the moment, valid between its opening and its closing brace.
    RunMembers run_;
};

// The first failing check supplies the reason and ends the function, so the order of the checks
// decides what the user reads when several things are wrong.
bool Reader::accept(std::string* why) const {
    if (root_.kind != Kind::Object) {
        *why = foreign("the document is not an object");
        return false;
    }
    if (!needObject(context_, "context", why)) return false;
    if (program_.kind == Kind::Missing) {
        *why = foreign("no context.program");
        return false;
    }
    if (program_.kind != Kind::String || !program_.flag) {
        *why = foreign("context.program is not \"strevik\"");
        return false;
    }
    uint64_t version = 0;
    if (!needCount(schema_, "context.schema_version", &version, why)) return false;
    // Tested before the settings and runs, so a file of another layout is refused for its version
    // and not for a member that layout may lack.
    if (version < kOldestSchema || version > kNewestSchema) {
        *why = "layout " + std::to_string(version) + " cannot be read (schema_version " +
               std::to_string(kOldestSchema) + " to " + std::to_string(kNewestSchema) + " can)";
        return false;
    }
    // Filled while checking, so after a refusal it may be partly set; callers must not read it
    // then.
    SavedSettings& settings = saved_->settings;
    // The || chain stops at the first failure, which keeps the next check from overwriting its
    // reason.
    if (!needObject(image_, "context.image", why) || !needObject(options_, "context.options", why) ||
        !needCount(width_, "context.image.width", &settings.width, why) ||
        !needCount(height_, "context.image.height", &settings.height, why) ||
        !needCount(bpp_, "context.image.bpp", &settings.bpp, why) ||
        !needCount(radius_, "context.options.radius", &settings.radius, why) ||
        !needCount(low_, "context.options.low", &settings.low, why) ||
        !needCount(high_, "context.options.high", &settings.high, why)) {
        return false;
    }
    if (sigma_.kind == Kind::Missing) {
        *why = foreign("no context.options.sigma");
        return false;
    }
    if (!isNumber(sigma_)) {
        *why = foreign("context.options.sigma is not a number");
        return false;
    }
    settings.sigma = sigma_.number;
    if (!needObject(measured_, "implementations", why)) return false;
    // Implementation by implementation in the order of their names.
    std::vector<std::string> names;
    // An entry of any kind takes part, even null, so that needObject below can refuse it; only
    // names absent from the file are passed over.
    for (uint8_t row = 0; row < kImplCount; row++) {
        if (implementations_[row].self.kind != Kind::Missing) names.push_back(implementations[row].name);
    }
    if (hasUnknown_) names.push_back(unknown_);
    // Makes the reported error independent of the order in the file: with a bad entry "b" and an
    // unknown "a", it is "a" that is named.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const int which = implementationOfName(name);
        if (which < 0) {
            *why = foreign("unknown implementation \"" + shownName(name) + "\"");
            return false;
        }
        const SavedImplementation& saved = implementations_[which];
        const std::string where = "implementations." + name;
        if (!needObject(saved.self, where, why)) return false;
        if (saved.runs.kind == Kind::Missing) {
            *why = foreign("no " + where + ".runs");
            return false;
        }
        if (saved.runs.kind != Kind::Array) {
            *why = foreign(where + ".runs is not a list");
            return false;
        }
        // Precedes the runError test because an overlong list has dropped its runs, which makes
        // its length the reason to give.
        if (saved.runCount > kBaselineMaxRuns) {
            *why = "more than " + std::to_string(kBaselineMaxRuns) + " runs in " + where + ".runs";
            return false;
        }
        if (!saved.runError.empty()) {
            *why = saved.runError;
            return false;
        }
    }
    // Set only once everything has passed, so a refused file leaves every flag false. An
    // implementation with an empty runs list still counts as present.
    for (uint8_t row = 0; row < kImplCount; row++) {
        saved_->present[row] = implementations_[row].self.kind == Kind::Object;
    }
    return true;
}

// The saved value is narrowed to float, not the current one widened: 1.4 read as a double differs
// from 1.4f as a double, yet narrows to exactly 1.4f.
bool sameSigma(double saved, float current) {
    // Out of the float range the conversion would be undefined; such a sigma differs anyway.
    return isfinite(saved) && fabs(saved) <= FLT_MAX && float(saved) == current;
}

// Every setting that changes the work and differs, as "radius 3 (here 2)", joined by ", ".
std::string differences(const SavedSettings& saved, const RunParameters* params, uint32_t width, uint32_t height) {
    std::string text;
    const auto add = [&text](const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
    // Width and height make one item, so a change in either shows both sizes.
    if (saved.width != width || saved.height != height) {
        add("image " + std::to_string(saved.width) + " x " + std::to_string(saved.height) + " (here " +
            std::to_string(width) + " x " + std::to_string(height) + ")");
    }
    // Compared at 64 bits, so that a count in the file too large for a narrower setting cannot
    // wrap around into a match.
    const struct {
        const char* name;
        uint64_t saved, current;
    } counts[] = {{"bpp", saved.bpp, params->load_bpp},
                  {"radius", saved.radius, params->gaussRadius},
                  {"low", saved.low, params->minThreshold},
                  {"high", saved.high, params->maxThreshold}};
    for (const auto& count : counts) {
        if (count.saved == count.current) continue;
        add(std::string(count.name) + " " + std::to_string(count.saved) + " (here " + std::to_string(count.current) +
            ")");
    }
    if (!sameSigma(saved.sigma, params->gaussSigma)) {
        // Ample for the fixed words and two %g numbers, which take at most 13 characters each.
        char text2[96];
        snprintf(text2, sizeof text2, "sigma %g (here %g)", saved.sigma, double(params->gaussSigma));
        add(text2);
    }
    return text;
}

// The mean of the kept cycles as the report takes it: summed exactly, truncated.
uint64_t truncatedMean(const std::vector<uint64_t>& kept) {
    // No kept runs give 0, which also avoids dividing by zero; rowOf takes a baseline mean of 0 to
    // mean that no change can be stated.
    if (kept.empty()) return 0;
    unsigned __int128 sum = 0;
    for (uint64_t cycles : kept) sum += cycles;
    // Kept cycles 10, 11 and 11 sum to 32 and give 10. The quotient fits 64 bits, as a mean cannot
    // exceed its largest term.
    return uint64_t(sum / kept.size());
}

// The stages a row is about, one bit each: its own, or all six for the total.
uint8_t stageBits(int stage) { return stage == kStageCount ? uint8_t((1u << kStageCount) - 1) : uint8_t(1u << stage); }

// Counts disturbed runs, not events. For stage 2 the mask is 000100; for the total it covers all
// stages, and a run disturbed in three of them still adds 1.
SideDisturbance savedSide(const std::vector<SavedRun>& kept, int stage) {
    const uint8_t bits = stageBits(stage);
    SideDisturbance side = {uint32_t(kept.size()), false, 0};
    for (const SavedRun& run : kept) {
        side.counted |= (run.counted & bits) != 0;
        side.interrupted += (run.interrupted & bits) != 0;
    }
    return side;
}

// The counterpart of savedSide for runs still in memory: the same three figures, worked out from
// raw counters instead of stored bits.
SideDisturbance currentSide(const Measurement* measured, int stage) {
    SideDisturbance side = {0, false, 0};
    for (uint32_t i = 0; i < measured->times; i++) {
        // Saved runs marked invalid were left out when read; skipping them here too makes both
        // sides count kept runs alike.
        if (!measured->runs[i].valid) continue;
        side.kept++;
        const RunDisturbances* run = measured->disturbances != nullptr ? &measured->disturbances[i] : nullptr;
        bool interrupted = false;
        for (int s = 0; s < kStageCount; s++) {
            // The total row looks at every stage, any other row at its own only.
            if (stage != kStageCount && s != stage) continue;
            const StageDisturbance* counts = countedStage(run, s);
            // A stage without counts says nothing either way: it neither marks the side as counted
            // nor as interrupted.
            if (counts == nullptr) continue;
            side.counted = true;
            interrupted |= counts->contextSwitches != 0 || counts->migrations != 0;
        }
        side.interrupted += interrupted;
    }
    return side;
}

// Builds one table row for a stage, or for the whole run when stage is kStageCount. Per-pixel
// figures come from the means, the interval from the individual kept cycles.
BaselineRow rowOf(uint8_t which, int stage, const std::vector<SavedRun>& kept, const Measurement* measured,
                  double pixels, double noisePercent) {
    std::vector<uint64_t> saved;
    saved.reserve(kept.size());
    for (const SavedRun& run : kept) saved.push_back(run.cycles[stage]);
    const uint64_t baselineMean = truncatedMean(saved);
    const uint64_t currentMean =
        stage == kStageCount ? measured->summary.totalMean : measured->summary.stageMeans[stage];
    BaselineRow row = {};
    row.which = which;
    row.stage = stage;
    row.baselinePerPixel = double(baselineMean) / pixels;
    row.currentPerPixel = double(currentMean) / pixels;
    const std::vector<uint64_t> current = keptCycles(measured->runs, measured->times, stage);
    // A change needs a nonzero divisor and at least one kept current run; otherwise the percentage
    // stays 0 and hasChange tells readers to ignore it.
    row.hasChange = baselineMean != 0 && !current.empty();
    // 900 cycles against a baseline of 1000 give -10, so negative means faster.
    if (row.hasChange) row.changePercent = (double(currentMean) / double(baselineMean) - 1) * 100;
    Interval ratio{};
    // Current comes first, so the ratio has the same direction as changePercent: bounds of 0.97
    // and 1.01 become about -3 and +1 percent.
    row.hasInterval = ratioOfMeansInterval(current, saved, &ratio);
    // Without an interval the verdict stays null, which verdictText shows as "-".
    if (row.hasInterval) {
        row.lowPercent = (ratio.low - 1) * 100;
        row.highPercent = (ratio.high - 1) * 100;
        row.verdict = verdictOf(row.lowPercent, row.highPercent, noisePercent);
    }
    row.baselineSide = savedSide(kept, stage);
    row.currentSide = currentSide(measured, stage);
    return row;
}

std::string namesOf(const std::vector<uint8_t>& rows) {
    std::string names;
    for (uint8_t row : rows) names += std::string(names.empty() ? "" : ", ") + implementations[row].name;
    return names.empty() ? "none" : names;
}

}  // namespace

// With noise 2, an interval of -5 to -1 is faster, 1 to 4 slower, -1 to 1.5 no change and -3 to 1
// inconclusive. Noise does not soften the first two: -0.5 to -0.1 is still faster, as the interval
// excludes 0.
const char* verdictOf(double lowPercent, double highPercent, double noisePercent) {
    if (highPercent < 0) return kFaster;
    if (lowPercent > 0) return kSlower;
    return lowPercent >= -noisePercent && highPercent <= noisePercent ? kNoChange : kInconclusive;
}

std::string verdictText(const BaselineRow& row) {
    if (row.verdict == nullptr) return "-";
    std::string text = row.verdict;
    std::string sides;
    const struct {
        const char* name;
        const SideDisturbance& side;
    } both[] = {{"baseline", row.baselineSide}, {"current", row.currentSide}};
    for (const auto& entry : both) {
        // A side is mentioned only if counters were read and some run was disturbed, giving for
        // instance "; disturbed: current (3 of 20 runs)" after the verdict.
        if (!entry.side.counted || entry.side.interrupted == 0) continue;
        sides += std::string(sides.empty() ? "" : ", ") + entry.name + " (" + std::to_string(entry.side.interrupted) +
                 " of " + std::to_string(entry.side.kept) + " runs)";
    }
    return sides.empty() ? text : text + "; disturbed: " + sides;
}

// Makes a name from the file fit for one line of an error message: control characters, quotes and
// backslashes are escaped and long names cut.
std::string shownName(const std::string& name) {
    constexpr size_t kShownCharacters = 64;
    std::string shown;
    size_t characters = 0;
    for (size_t i = 0; i < name.size();) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        // A character: one byte, or a UTF-8 lead byte and its continuation bytes.
        size_t length = 1;
        // For the bytes c3 a9 this gives a length of 2. The bounds test keeps a sequence cut off
        // at the end of the name from being read past it.
        while (byte >= 0xc0 && length < 4 && i + length < name.size() &&
               (static_cast<unsigned char>(name[i + length]) & 0xc0) == 0x80) {
            length++;
        }
        std::string piece;
        char escaped[16];
        // A newline becomes \x0a, so a name cannot break the message into several lines.
        if (byte < 0x20 || byte == 0x7f) {
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            piece = escaped;
        } else if (byte == 0xc2 && length == 2 && static_cast<unsigned char>(name[i + 1]) < 0xa0) {
            // U+0080 to U+009F: the C1 controls, which terminals obey too.
            snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(name[i + 1]));
            piece = escaped;
        } else if (byte == '\\' || byte == '"') {
            piece = std::string("\\") + char(byte);
        } else {
            piece = name.substr(i, length);
        }
        // Tested only when a further character is waiting, so a name of exactly 64 is shown whole
        // and one of 65 gets the dots.
        if (characters == kShownCharacters) return shown + "...";
        shown += piece;
        // Counts characters of the name, not of the output, so an escape such as \x0a uses up one
        // of the 64.
        characters++;
        i += length;
    }
    return shown;
}

bool readBaseline(const char* bytes, size_t size, SavedBaseline* saved, std::string* why) {
    // Everything the parse fills is reset first, so a reused structure carries nothing over; the
    // path is left to the callers.
    saved->settings = {};
    for (uint8_t row = 0; row < kImplCount; row++) {
        saved->present[row] = false;
        saved->kept[row].clear();
    }
    if (size > kBaselineMaxBytes) {
        *why = "larger than " + std::to_string(kBaselineMaxBytes >> 20) + " MiB";
        return false;
    }
    if (size == 0) {
        *why = "the file is empty";
        return false;
    }
    bool read = false;
    // Syntax errors arrive through parse_error; what is caught here is anything thrown instead,
    // such as a failed allocation. read is then still false and the clean-up below runs.
    try {
        Reader reader(saved);
        Json::sax_parse(bytes, bytes + size, &reader);
        if (reader.failed) {
            *why = reader.errorByte > size ? "truncated JSON (it ends after byte " + std::to_string(size) + ")"
                                           : "malformed JSON at byte " + std::to_string(reader.errorByte);
        } else {
            read = reader.accept(why);
        }
    } catch (const std::exception& error) {
        *why = std::string("unreadable JSON: ") + error.what();
    }
    if (!read) {
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        for (std::vector<SavedRun>& kept : saved->kept) std::vector<SavedRun>().swap(kept);
    }
    return read;
}

// Expects a baseline that readBaseline accepted. Each entry of rows indexes present and so must be
// below kImplCount.
bool checkBaseline(const SavedBaseline* saved, const RunParameters* params, uint32_t width, uint32_t height,
                   const uint8_t* rows, uint32_t rowCount, std::string* why) {
    const std::string differing = differences(saved->settings, params, width, height);
    if (!differing.empty()) {
        *why = "taken with other settings: " + differing;
        return false;
    }
    std::vector<uint8_t> there, here(rows, rows + rowCount);
    bool common = false;
    for (uint8_t row = 0; row < kImplCount; row++) {
        if (saved->present[row]) there.push_back(row);
    }
    // One shared implementation is enough; those found on one side only are no reason to refuse.
    for (uint8_t row : here) common |= saved->present[row];
    if (!common) {
        *why = "no implementation measured in both (" + namesOf(there) + " there, " + namesOf(here) + " here)";
        return false;
    }
    return true;
}

// Call it only after checkBaseline has passed: it divides by the current image's pixels for both
// sides, which is right only for equal sizes.
void compareWithSaved(const SavedBaseline* saved, const Results* results, BaselineTable* table) {
    table->path = saved->path;
    table->noisePercent = results->params->noisePercent;
    table->rows.clear();
    // Multiplied at 64 bits, since 70000 x 70000 is already beyond 32.
    const double pixels = double(uint64_t(results->width) * results->height);
    for (uint32_t m = 0; m < results->measuredCount; m++) {
        const Measurement* measured = &results->measured[m];
        // An implementation the baseline lacks gets no rows at all, not rows with blanks.
        if (!saved->present[measured->which]) continue;
        for (int stage = 0; stage <= kStageCount; stage++) {
            table->rows.push_back(rowOf(measured->which, stage, saved->kept[measured->which], measured, pixels,
                                        table->noisePercent));
        }
    }
}

// table->path is an input here and must be set beforehand. After a refusal the table has no rows.
bool compareWithBaseline(const char* bytes, size_t size, const Results* results, BaselineTable* table,
                         std::string* why) {
    table->rows.clear();
    SavedBaseline saved;
    // Holds one entry per implementation, so measuredCount must not exceed kImplCount.
    uint8_t rows[kImplCount];
    for (uint32_t m = 0; m < results->measuredCount; m++) rows[m] = results->measured[m].which;
    if (!readBaseline(bytes, size, &saved, why) ||
        !checkBaseline(&saved, results->params, results->width, results->height, rows, results->measuredCount, why)) {
        return false;
    }
    // compareWithSaved copies the path back into the table; without this line it would replace the
    // caller's path with that of the new structure.
    saved.path = table->path;
    compareWithSaved(&saved, results, table);
    return true;
}

bool readBaselineBytes(const char* path, std::string* bytes, std::string* why) {
    bytes->clear();
    struct stat status;
    int error = 0;
    const int fd = openRegularFile(path, &status, &error);
    // A negative descriptor with error 0 means that the path opened onto something other than a
    // regular file, whose kind is then named from status.
    if (fd < 0) {
        *why = error != 0 ? std::string("cannot read it: ") + strerror(error)
                          : std::string("it is ") + fileKind(status.st_mode) + ", not a regular file";
        return false;
    }
    bool read = false;
    if (uint64_t(status.st_size) > kBaselineMaxBytes) {
        *why = "larger than " + std::to_string(kBaselineMaxBytes >> 20) + " MiB";
    } else {
        // The size may have changed since fstat: read to the end, one chunk
        // past the bound at most, so a file grown larger is seen as one.
        bytes->reserve(size_t(status.st_size));
        char chunk[65536];
        ssize_t got = 0;
        // Ends at the end of the file, on a failure, or once the bound is passed. The last case
        // returns true with too many bytes, and readBaseline then refuses them by size.
        while (bytes->size() <= kBaselineMaxBytes && (got = ::read(fd, chunk, sizeof chunk)) != 0) {
            if (got < 0) {
                // A signal interrupted the call before any data came; the loop condition simply
                // reads again.
                if (errno == EINTR) continue;
                break;
            }
            bytes->append(chunk, size_t(got));
        }
        read = got >= 0;
        // errno is read before close(), which could change it.
        if (!read) *why = std::string("cannot read it: ") + strerror(errno);
    }
    close(fd);
    return read;
}

// The entry from the command line: on failure it prints the reason to stderr itself, so the caller
// only needs the result.
bool loadBaseline(const RunParameters* params, uint32_t width, uint32_t height, const uint8_t* rows,
                  uint32_t rowCount, SavedBaseline* saved) {
    const char* path = params->baseline.path;
    if (path == nullptr) {
        fprintf(stderr, "error: -baseline has no FILE\n");
        return false;
    }
    std::string bytes, why;
    // Each step runs only if the one before succeeded, so why holds the reason of the step that
    // failed.
    if (readBaselineBytes(path, &bytes, &why) && readBaseline(bytes.data(), bytes.size(), saved, &why) &&
        checkBaseline(saved, params, width, height, rows, rowCount, &why)) {
        saved->path = path;
        return true;
    }
    fprintf(stderr, "error: -baseline file \"%s\" refused: %s\n", path, why.c_str());
    return false;
}
