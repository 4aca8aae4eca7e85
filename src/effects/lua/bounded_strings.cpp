/*
 * A backtracking matcher for Lua patterns, the string functions built on it, and string.rep, all
 * checking the deadline as they work. The entry points read their Lua arguments, fill a MatchState
 * and call match at successive positions of the subject. match walks the pattern item by item and
 * calls itself where a choice may have to be undone. Captures collect in the MatchState on the way
 * and are pushed as Lua values once a match has succeeded.
 */
#include "effects/lua/bounded_strings.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>

#include "effects/lua/deadline_steps.h"
#include "effects/lua/lua_state.h"

// Everything here runs inside Lua calls and may raise: plain C-style data only.
namespace lumavant::effects::lua {

namespace {

constexpr char kEscape = '%';
// string.find treats a text holding none of these as plain. ')' is not among them, so find
// searches for a lone ')' literally, while string.match raises an invalid pattern capture for it.
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
// Limits nested calls of match, and so the C stack a pattern can use: the 201st nested call
// raises.
constexpr int kMaxMatchDepth = 200;
// Both markers are negative, so they cannot be confused with a real capture length.
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;

// The state of one search, shared by all the matching functions. It points into the subject and
// pattern, so both Lua strings must stay alive while it is used.
struct MatchState {
    // The start of the whole subject, even when the search begins later; position captures and %f
    // are measured from it.
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    // How many more nested calls of match are allowed.
    int match_depth;
    int steps_left;
    // The number of capture slots in use, open or closed; slots from here on hold no meaningful
    // data.
    int level;
    struct {
        const char* init;
        std::ptrdiff_t len;
    } capture[kMaxCaptures];
};

// The character functions of the C library need values of an unsigned char. Where char is signed,
// byte 0xE9 would otherwise arrive as -23.
inline int uchar(char c) { return static_cast<unsigned char>(c); }

// An ordinary step costs one decrement; the deadline is looked at only once in kStepsPerCheck
// steps.
void count_step(MatchState* ms) {
    if (--ms->steps_left > 0) return;
    ms->steps_left = kStepsPerCheck;
    check_deadline(ms->L);
}

const char* match(MatchState* ms, const char* s, const char* p);

// Turns the digit of a back reference into a slot index: '3' gives 2. '0' gives -1 and is refused,
// as is a capture that is still open, such as the one in "(a%1)".
int check_capture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCaptureUnfinished)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

// A ')' closes the innermost open capture, which is the open slot with the highest index. In
// "((a)b)" the first ')' closes slot 1 and the second slot 0.
int capture_to_close(MatchState* ms) {
    for (int level = ms->level - 1; level >= 0; --level)
        if (ms->capture[level].len == kCaptureUnfinished) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// Finds the end of a single-character item without matching anything. For "[%a_]*" the result
// points at the '*'.
const char* class_end(MatchState* ms, const char* p) {
    switch (*p++) {
        case kEscape:
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
            return p + 1;
        case '[':
            if (*p == '^') p++;
            // The first character is consumed before ']' is looked for, so "[]]" is a set that
            // contains ']'.
            do {  // look for a ']'
                if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
                if (*(p++) == kEscape && p < ms->p_end) p++;  // skip escapes such as '%]'
            } while (*p != ']');
            return p + 1;
        default:
            return p;
    }
}

// An upper-case class letter negates the class: for '7' and %D, isdigit is true and the result
// false. A character that is no class letter stands for itself, without negation, which is how
// "%." matches a dot.
bool match_class(int c, int cl) {
    bool result;
    switch (std::tolower(cl)) {
        case 'a': result = std::isalpha(c) != 0; break;
        case 'c': result = std::iscntrl(c) != 0; break;
        case 'd': result = std::isdigit(c) != 0; break;
        case 'g': result = std::isgraph(c) != 0; break;
        case 'l': result = std::islower(c) != 0; break;
        case 'p': result = std::ispunct(c) != 0; break;
        case 's': result = std::isspace(c) != 0; break;
        case 'u': result = std::isupper(c) != 0; break;
        case 'w': result = std::isalnum(c) != 0; break;
        case 'x': result = std::isxdigit(c) != 0; break;
        default: return cl == c;
    }
    return std::isupper(cl) != 0 ? !result : result;
}

// p points at the '[' of a set, ec at its ']'.
bool match_bracket_class(int c, const char* p, const char* ec) {
    // The answer to give on a hit; '^' turns it round, and running out of members gives the
    // opposite.
    bool found = true;
    if (*(p + 1) == '^') {
        found = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (match_class(c, uchar(*p))) return found;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // A range needs an upper end before the ']'. In "[a-]" there is none, so 'a' and '-'
            // are both taken as single members.
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return found;
        } else if (uchar(*p) == c) {
            return found;
        }
    }
    return !found;
}

bool single_match(MatchState* ms, const char* s, const char* p, const char* ep) {
    // Without this test '.' would match the terminating zero and a repetition would run past the
    // subject.
    if (s >= ms->src_end) return false;
    const int c = uchar(*s);
    switch (*p) {
        case '.': return true;
        case kEscape: return match_class(c, uchar(*(p + 1)));
        case '[': return match_bracket_class(c, p, ep - 1);
        default: return uchar(*p) == c;
    }
}

// p points at the two delimiters. For "()" on "(a(b)c)d" the depth goes 1, 2, 1, 0 and the result
// points at 'd'.
const char* match_balance(MatchState* ms, const char* s, const char* p) {
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p) return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++s < ms->src_end) {
        count_step(ms);
        // Closing is tested before opening, so when both delimiters are the same character the
        // second one ends the match.
        if (*s == close) {
            if (--depth == 0) return s + 1;
        } else if (*s == open) {
            depth++;
        }
    }
    return nullptr;
}

// Greedy repetition. For "a*ab" on "aab" the count reaches 2, where "ab" does not fit the
// remaining "b"; with a count of 1 it does. A count of zero is also tried, since '+' has already
// consumed its required character.
const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    std::ptrdiff_t i = 0;
    while (single_match(ms, s + i, p, ep)) {
        // This scan makes no calls of match, so it has to count its own steps; the loop below is
        // counted inside match.
        count_step(ms);
        i++;
    }
    // Try the longest repetition first, then one fewer each time.
    for (; i >= 0; --i) {
        const char* result = match(ms, s + i, ep + 1);
        if (result != nullptr) return result;
    }
    return nullptr;
}

// Lazy repetition: the rest of the pattern is tried first, and one more character is taken only
// when that fails. "a-b" on "aab" tries the rest at offsets 0, 1 and 2.
const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* result = match(ms, s, ep + 1);
        if (result != nullptr) return result;
        if (!single_match(ms, s, p, ep)) return nullptr;
        s++;
    }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
    const int level = ms->level;
    if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    // Raised before the rest is matched, so that captures nested inside take the following slots.
    ms->level = level + 1;
    const char* result = match(ms, s, p);
    // Gives the slot back, since the caller may go on to try another alternative that opens it
    // afresh.
    if (result == nullptr) ms->level--;
    return result;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
    const int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* result = match(ms, s, p);
    // Reopened so that another attempt can close it at a different place. With "(a*)ab" on "aab"
    // the capture first closes with length 2, fails, and then closes with length 1.
    if (result == nullptr) ms->capture[l].len = kCaptureUnfinished;
    return result;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
    l = check_capture(ms, l);
    // A position capture's -2 becomes a huge size here, so the length test below fails and a back
    // reference to it matches nothing.
    const auto len = static_cast<std::size_t>(ms->capture[l].len);
    if (static_cast<std::size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// Where one pattern item leaves the match: to go on at s with the rest of the pattern at p, or,
// with p null, decided, s being the match's end or null for no match. Going on is a loop in
// match, not a call, so a long pattern of plain items costs no match depth.
struct MatchStep {
    const char* s;
    const char* p;
};

MatchStep decided(const char* s) { return {s, nullptr}; }
MatchStep go_on(const char* s, const char* p) { return {s, p}; }

// The item functions below are the body of match's loop, split for reading. They are forced
// inline: as calls they cost the matcher about a fifth more instructions on ordinary patterns.

// A single-character class at p, with its optional suffix '*', '+', '-' or '?'.
[[gnu::always_inline]] inline MatchStep match_class_item(MatchState* ms, const char* s, const char* p) {
    const char* ep = class_end(ms, p);  // at the optional suffix
    // Without a matching character, '*', '?' and '-' can still go on with zero repetitions; '+' or
    // no suffix means failure.
    if (!single_match(ms, s, p, ep)) {
        if (*ep == '*' || *ep == '?' || *ep == '-') return go_on(s, ep + 1);  // accepts empty
        return decided(nullptr);
    }
    switch (*ep) {
        case '?': {
            // Taking the character is tried in a nested call, because it may have to be undone.
            // Skipping it is the last alternative and can continue in the loop.
            const char* result = match(ms, s + 1, ep + 1);
            if (result != nullptr) return decided(result);
            return go_on(s, ep + 1);
        }
        // The first character has already matched, so only the further ones are left to expand
        // from s + 1.
        case '+': return decided(max_expand(ms, s + 1, p, ep));
        case '*': return decided(max_expand(ms, s, p, ep));
        case '-': return decided(min_expand(ms, s, p, ep));
        default: return go_on(s + 1, ep);
    }
}

// %f[set] at p: the position between a character outside the set and one inside it.
[[gnu::always_inline]] inline MatchStep match_frontier(MatchState* ms, const char* s, const char* p) {
    p += 2;
    if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
    const char* ep = class_end(ms, p);
    // The subject's start counts as following a zero byte, and its end reads the terminating zero.
    // On "word", %f[%w] therefore matches at the start and %f[%W] at the end. No character is
    // consumed.
    const char previous = (s == ms->src_init) ? '\0' : *(s - 1);
    if (!match_bracket_class(uchar(previous), p, ep - 1) && match_bracket_class(uchar(*s), p, ep - 1))
        return go_on(s, ep);
    return decided(nullptr);
}

// An item that starts with '%' at p: %b, %f, a back reference, or an escaped class.
[[gnu::always_inline]] inline MatchStep match_escape_item(MatchState* ms, const char* s, const char* p) {
    // If the '%' is the last character, this reads the terminating zero and the default case
    // raises through class_end.
    switch (*(p + 1)) {
        case 'b': {
            const char* end = match_balance(ms, s, p + 2);
            // Goes on after all four characters of the item, as in "%b()"; a back reference below
            // takes two.
            return end != nullptr ? go_on(end, p + 4) : decided(nullptr);
        }
        case 'f':
            return match_frontier(ms, s, p);
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            const char* end = match_capture(ms, s, uchar(*(p + 1)));
            return end != nullptr ? go_on(end, p + 2) : decided(nullptr);
        }
        default:
            return match_class_item(ms, s, p);
    }
}

[[gnu::always_inline]] inline MatchStep match_item(MatchState* ms, const char* s, const char* p) {
    switch (*p) {
        case '(':
            // Captures are decided at once because start_capture and end_capture have already
            // matched the whole rest of the pattern.
            if (*(p + 1) == ')') return decided(start_capture(ms, s, p + 2, kCapturePosition));
            return decided(start_capture(ms, s, p + 1, kCaptureUnfinished));
        case ')':
            return decided(end_capture(ms, s, p + 1));
        case '$':
            if (p + 1 != ms->p_end) return match_class_item(ms, s, p);  // a '$' that is not last is literal
            return decided((s == ms->src_end) ? s : nullptr);
        case kEscape:
            return match_escape_item(ms, s, p);
        default:
            return match_class_item(ms, s, p);
    }
}

// The end of the match of p at s, or null. Patterns and subjects are Lua strings, so reading the
// byte at their end (a terminating zero) is safe.
const char* match(MatchState* ms, const char* s, const char* p) {
    if (ms->match_depth-- == 0) luaL_error(ms->L, "pattern too complex");
    MatchStep step = go_on(s, p);
    for (;;) {
        count_step(ms);
        // The pattern is used up, so the match ends at step.s.
        if (step.p == ms->p_end) break;
        step = match_item(ms, step.s, step.p);
        if (step.p == nullptr) break;
    }
    // Given back on success and on failure alike, so that the caller's next alternative has the
    // same depth to spend.
    ms->match_depth++;
    return step.s;
}

// Pushes the position of a position capture and returns kCapturePosition; else sets *cap.
std::ptrdiff_t get_one_capture(MatchState* ms, int i, const char* s, const char* e, const char** cap) {
    if (i >= ms->level) {
        // With no captures, index 0 stands for the whole match, so "%1" works in a replacement for
        // a pattern without parentheses. Other missing indices raise.
        if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s;
        return e - s;
    }
    const std::ptrdiff_t len = ms->capture[i].len;
    *cap = ms->capture[i].init;
    if (len == kCaptureUnfinished)
        luaL_error(ms->L, "unfinished capture");
    else if (len == kCapturePosition)
        lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
    return len;
}

void push_one_capture(MatchState* ms, int i, const char* s, const char* e) {
    const char* cap = nullptr;
    const std::ptrdiff_t len = get_one_capture(ms, i, s, e, &cap);
    // For a position capture get_one_capture has already pushed the number.
    if (len != kCapturePosition) lua_pushlstring(ms->L, cap, static_cast<std::size_t>(len));
}

// With s null (find) only the captures are pushed, none when there are none.
int push_captures(MatchState* ms, const char* s, const char* e) {
    // A match without captures yields the whole match as its one value.
    const int levels = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
    luaL_checkstack(ms->L, levels, "too many captures");
    for (int i = 0; i < levels; ++i) push_one_capture(ms, i, s, e);
    return levels;
}

bool has_no_specials(const char* p, std::size_t length) {
    std::size_t upto = 0;
    do {
        // strpbrk stops at a zero byte, so the text is searched piece by piece. For "a\0." the
        // first piece has no special, and the second, from offset 2, has the dot.
        if (std::strpbrk(p + upto, kSpecials) != nullptr) return false;
        upto += std::strlen(p + upto) + 1;  // there may be more after an embedded zero
    } while (upto <= length);
    return true;
}

// p must already be past a leading '^', with lp reduced to suit, or p_end would lie one byte too
// far. The capture slots stay unset, as level 0 marks them unused.
void prepare_state(MatchState* ms, lua_State* L, const char* s, std::size_t ls, const char* p, std::size_t lp) {
    ms->L = L;
    ms->match_depth = kMaxMatchDepth;
    ms->steps_left = kStepsPerCheck;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->level = 0;
}

// A relative string position: negative counts from the end, clipped to 1.
std::size_t relative_position(lua_Integer pos, std::size_t length) {
    if (pos > 0) return static_cast<std::size_t>(pos);
    if (pos == 0) return 1;
    if (pos < -static_cast<lua_Integer>(length)) return 1;
    // For length 5, position -2 gives 4 through unsigned wrap-around. A positive position beyond
    // the length is returned unchanged, for the callers to test.
    return length + static_cast<std::size_t>(pos) + 1;
}

// string.find of a text without specials, or with `plain` set.
int find_plain(lua_State* L, const char* s, std::size_t ls, std::size_t init, const char* p, std::size_t lp) {
    // memmem is linear; a naive search is quadratic in the worst case.
    const void* found = lp == 0 ? s + init : memmem(s + init, ls - init, p, lp);
    if (found == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    const auto start = static_cast<const char*>(found) - s;
    lua_pushinteger(L, start + 1);
    // The last index is inclusive, so an empty text found at position 2 yields 2 and 1.
    lua_pushinteger(L, static_cast<lua_Integer>(start + lp));
    return 2;
}

// string.find (`find` set: the positions, then the captures) or string.match (the captures) of
// a pattern, tried at every position from init on unless it is anchored.
int find_pattern(lua_State* L, bool find, const char* s, std::size_t ls, std::size_t init, const char* p,
                 std::size_t lp) {
    MatchState ms;
    const char* s1 = s + init;
    const bool anchor = *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    prepare_state(&ms, L, s, ls, p, lp);
    // The subject's end is tried as well, which lets a pattern such as "x*" match the empty string
    // there.
    do {
        ms.level = 0;
        const char* result = match(&ms, s1, p);
        if (result != nullptr) {
            if (find) {
                lua_pushinteger(L, (s1 - s) + 1);
                // The end pointer's offset is already the inclusive 1-based index: "lo" in "hello"
                // gives 4 and 5.
                lua_pushinteger(L, result - s);
                return push_captures(&ms, nullptr, nullptr) + 2;
            }
            return push_captures(&ms, s1, result);
        }
    } while (s1++ < ms.src_end && !anchor);
    lua_pushnil(L);
    return 1;
}

int find_aux(lua_State* L, bool find) {
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
    // A start just after the last character is allowed, since an empty match is possible there.
    if (init > ls) {
        lua_pushnil(L);
        return 1;
    }
    // Only find looks at the fourth argument or takes the plain path.
    if (find && (lua_toboolean(L, 4) != 0 || has_no_specials(p, lp))) return find_plain(L, s, ls, init, p, lp);
    return find_pattern(L, find, s, ls, init, p, lp);
}

int str_find(lua_State* L) { return find_aux(L, true); }
int str_match(lua_State* L) { return find_aux(L, false); }

// The iterator's state between calls. It lives in a Lua userdata, so the garbage collector frees
// it and no destructor runs.
struct GmatchState {
    const char* src;        // where the next search starts
    const char* p;
    const char* last_match;  // end of the previous match
    MatchState ms;
};

int gmatch_next(lua_State* L) {
    auto* gm = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    // The iterator may be called from another coroutine than the one that created it, so errors
    // and pushed values must go to the current state.
    gm->ms.L = L;
    gm->ms.steps_left = kStepsPerCheck;
    for (const char* src = gm->src; src <= gm->ms.src_end; src++) {
        gm->ms.level = 0;
        const char* e = match(&gm->ms, src, gm->p);
        // An empty match right where the previous match ended is skipped. "a*" on "ab" gives "a",
        // passes over the empty match before 'b', and then gives the empty string at the end.
        if (e != nullptr && e != gm->last_match) {
            gm->src = gm->last_match = e;
            return push_captures(&gm->ms, src, e);
        }
    }
    // Returning no value ends a generic for loop.
    return 0;
}

// A leading '^' is not stripped here, so the matcher takes it as a literal character.
int str_gmatch(lua_State* L) {
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
    lua_settop(L, 2);  // the closure keeps both strings alive
    auto* gm = static_cast<GmatchState*>(lua_newuserdatauv(L, sizeof(GmatchState), 0));
    if (init > ls) init = ls + 1;  // past the end, without overflowing s + init
    prepare_state(&gm->ms, L, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->last_match = nullptr;
    // The upvalues are the subject, the pattern and the state, in that order; gmatch_next reads
    // the third.
    lua_pushcclosure(L, gmatch_next, 3);
    return 1;
}

void add_replacement_string(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    const char* p;
    // Copies the text between escapes in runs. A '%' at the very end is followed by the
    // terminating zero, which falls through to the error.
    while ((p = static_cast<const char*>(std::memchr(text, kEscape, length))) != nullptr) {
        luaL_addlstring(b, text, static_cast<std::size_t>(p - text));
        p++;
        if (*p == kEscape) {
            luaL_addchar(b, *p);
        } else if (*p == '0') {
            luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        } else if (std::isdigit(uchar(*p)) != 0) {
            const char* cap = nullptr;
            const std::ptrdiff_t len = get_one_capture(ms, *p - '1', s, e, &cap);
            // The position was pushed as a number, and luaL_addvalue pops it while adding it.
            if (len == kCapturePosition)
                luaL_addvalue(b);
            else
                luaL_addlstring(b, cap, static_cast<std::size_t>(len));
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
        }
        // Drops the copied run and the two characters of the escape: of the 4 in "x%1y", 1 is
        // left.
        length -= static_cast<std::size_t>(p + 1 - text);
        text = p + 1;
    }
    luaL_addlstring(b, text, length);
}

// Returns whether the replacement changed the text.
bool add_replacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int replacement_type) {
    lua_State* L = ms->L;
    switch (replacement_type) {
        case LUA_TFUNCTION: {
            lua_pushvalue(L, 3);
            const int n = push_captures(ms, s, e);
            lua_call(L, n, 1);
            break;
        }
        case LUA_TTABLE:
            // The first capture, or the whole match without captures, is the key.
            push_one_capture(ms, 0, s, e);
            lua_gettable(L, 3);
            break;
        default:  // a number or a string
            add_replacement_string(ms, b, s, e);
            return true;
    }
    if (lua_toboolean(L, -1) == 0) {  // nil or false keeps the original text
        // Popped first, because the buffer functions expect the stack as the buffer last left it.
        lua_pop(L, 1);
        luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        return false;
    }
    // Numbers pass this test too and are added as text.
    if (lua_isstring(L, -1) == 0) luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return true;
}

int str_gsub(lua_State* L) {
    std::size_t source_length = 0;
    std::size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &source_length);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* last_match = nullptr;
    const int replacement_type = lua_type(L, 3);
    // The default allows for an empty match before each character and at the end: an empty pattern
    // on "abc" is replaced 4 times.
    const lua_Integer max_replacements = luaL_optinteger(L, 4, static_cast<lua_Integer>(source_length) + 1);
    const bool anchor = *p == '^';
    lua_Integer replacements = 0;
    bool changed = false;
    MatchState ms;
    luaL_Buffer b;
    luaL_argexpected(L,
                     replacement_type == LUA_TNUMBER || replacement_type == LUA_TSTRING ||
                         replacement_type == LUA_TFUNCTION || replacement_type == LUA_TTABLE,
                     3, "string/function/table");
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    prepare_state(&ms, L, src, source_length, p, lp);
    while (replacements < max_replacements) {
        ms.level = 0;
        const char* e = match(&ms, src, p);
        if (e != nullptr && e != last_match) {
            replacements++;
            // The call stands on the left of || so that it still runs once changed is true.
            changed = add_replacement(&ms, &b, src, e, replacement_type) || changed;
            src = last_match = e;
        } else if (src < ms.src_end) {
            // No usable match starts here, so one character is copied and the search moves on.
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    if (!changed) {
        // The original string is returned and the buffer's contents are dropped.
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, static_cast<std::size_t>(ms.src_end - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, replacements);
    return 2;
}

// The stock limit on one result of string.rep.
constexpr std::size_t kMaxRepSize = static_cast<std::size_t>(INT_MAX);

int str_rep(lua_State* L) {
    std::size_t l = 0;
    std::size_t lsep = 0;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    // Past this test n is at least 1, which the division and the n - 1 below depend on.
    if (n <= 0 || l + lsep == 0) {
        // An empty result needs no copies, however many were asked for.
        lua_pushliteral(L, "");
        return 1;
    }
    // The first test catches a wrapped sum. The second divides the limit instead of multiplying,
    // so it cannot overflow itself.
    if (l + lsep < l || l + lsep > kMaxRepSize / static_cast<std::size_t>(n))
        return luaL_error(L, "resulting string too large");
    const std::size_t total = static_cast<std::size_t>(n) * l + static_cast<std::size_t>(n - 1) * lsep;
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, total);
    // Writes n - 1 copies, each followed by the separator; the last copy comes after the loop. For
    // n = 4, l = 3 and lsep = 1 that makes 3 * 4 + 3 = 15 bytes.
    for (lua_Integer k = 1; k < n; ++k) {
        // The mask works as a remainder only while kStepsPerCheck is a power of two.
        if ((k & (kStepsPerCheck - 1)) == 0) check_deadline(L);
        std::memcpy(p, s, l);
        p += l;
        if (lsep > 0) {
            std::memcpy(p, sep, lsep);
            p += lsep;
        }
    }
    std::memcpy(p, s, l);
    luaL_pushresultsize(&b, total);
    return 1;
}

const luaL_Reg kBoundedStrings[] = {
    {"find", str_find}, {"match", str_match}, {"gmatch", str_gmatch}, {"gsub", str_gsub}, {"rep", str_rep},
    {nullptr, nullptr},
};

}  // namespace

void open_bounded_strings(lua_State* L) {
    lua_getglobal(L, LUA_STRLIBNAME);
    // Overwrites just the listed names in the existing table. Method calls such as s:find(...)
    // reach the new functions too, because the string metatable looks them up in this table.
    luaL_setfuncs(L, kBoundedStrings, 0);
    lua_pop(L, 1);
}

}  // namespace lumavant::effects::lua
