#include "effects/lua/bounded_library.h"

#include <cctype>
#include <climits>
#include <ctime>
#include <cstddef>
#include <cstring>

#include "effects/lua/lua_state.h"

// Everything here runs inside Lua calls and may raise: plain C-style data only.
namespace lumavant::effects::lua {

namespace {

constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
constexpr int kMaxMatchDepth = 200;
constexpr int kStepsPerCheck = 4096;
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;

// ---- The pattern matcher ----

struct MatchState {
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    int match_depth;
    int steps_left;
    int level;
    struct {
        const char* init;
        std::ptrdiff_t len;
    } capture[kMaxCaptures];
};

inline int uchar(char c) { return static_cast<unsigned char>(c); }

void count_step(MatchState* ms) {
    if (--ms->steps_left > 0) return;
    ms->steps_left = kStepsPerCheck;
    check_deadline(ms->L);
}

const char* match(MatchState* ms, const char* s, const char* p);

int check_capture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCaptureUnfinished)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

int capture_to_close(MatchState* ms) {
    for (int level = ms->level - 1; level >= 0; --level)
        if (ms->capture[level].len == kCaptureUnfinished) return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

const char* class_end(MatchState* ms, const char* p) {
    switch (*p++) {
        case kEscape:
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
            return p + 1;
        case '[':
            if (*p == '^') p++;
            do {  // look for a ']'
                if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
                if (*(p++) == kEscape && p < ms->p_end) p++;  // skip escapes such as '%]'
            } while (*p != ']');
            return p + 1;
        default:
            return p;
    }
}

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
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return found;
        } else if (uchar(*p) == c) {
            return found;
        }
    }
    return !found;
}

bool single_match(MatchState* ms, const char* s, const char* p, const char* ep) {
    if (s >= ms->src_end) return false;
    const int c = uchar(*s);
    switch (*p) {
        case '.': return true;
        case kEscape: return match_class(c, uchar(*(p + 1)));
        case '[': return match_bracket_class(c, p, ep - 1);
        default: return uchar(*p) == c;
    }
}

const char* match_balance(MatchState* ms, const char* s, const char* p) {
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p) return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++s < ms->src_end) {
        count_step(ms);
        if (*s == close) {
            if (--depth == 0) return s + 1;
        } else if (*s == open) {
            depth++;
        }
    }
    return nullptr;
}

const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    std::ptrdiff_t i = 0;
    while (single_match(ms, s + i, p, ep)) {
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
    ms->level = level + 1;
    const char* result = match(ms, s, p);
    if (result == nullptr) ms->level--;
    return result;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
    const int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* result = match(ms, s, p);
    if (result == nullptr) ms->capture[l].len = kCaptureUnfinished;
    return result;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
    l = check_capture(ms, l);
    const auto len = static_cast<std::size_t>(ms->capture[l].len);
    if (static_cast<std::size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// The end of the match of p at s, or null. Patterns and subjects are Lua strings, so reading the
// byte at their end (a terminating zero) is safe.
const char* match(MatchState* ms, const char* s, const char* p) {
    if (ms->match_depth-- == 0) luaL_error(ms->L, "pattern too complex");
init:
    count_step(ms);
    if (p != ms->p_end) {
        switch (*p) {
            case '(':
                if (*(p + 1) == ')')
                    s = start_capture(ms, s, p + 2, kCapturePosition);
                else
                    s = start_capture(ms, s, p + 1, kCaptureUnfinished);
                break;
            case ')':
                s = end_capture(ms, s, p + 1);
                break;
            case '$':
                if (p + 1 != ms->p_end) goto default_item;  // a '$' that is not last is literal
                s = (s == ms->src_end) ? s : nullptr;
                break;
            case kEscape:
                switch (*(p + 1)) {
                    case 'b':
                        s = match_balance(ms, s, p + 2);
                        if (s != nullptr) {
                            p += 4;
                            goto init;
                        }
                        break;
                    case 'f': {
                        p += 2;
                        if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                        const char* ep = class_end(ms, p);
                        const char previous = (s == ms->src_init) ? '\0' : *(s - 1);
                        if (!match_bracket_class(uchar(previous), p, ep - 1) &&
                            match_bracket_class(uchar(*s), p, ep - 1)) {
                            p = ep;
                            goto init;
                        }
                        s = nullptr;
                        break;
                    }
                    case '0': case '1': case '2': case '3': case '4':
                    case '5': case '6': case '7': case '8': case '9':
                        s = match_capture(ms, s, uchar(*(p + 1)));
                        if (s != nullptr) {
                            p += 2;
                            goto init;
                        }
                        break;
                    default:
                        goto default_item;
                }
                break;
            default:
            default_item: {
                const char* ep = class_end(ms, p);  // at the optional suffix
                if (!single_match(ms, s, p, ep)) {
                    if (*ep == '*' || *ep == '?' || *ep == '-') {  // accepts empty
                        p = ep + 1;
                        goto init;
                    }
                    s = nullptr;
                } else {
                    switch (*ep) {
                        case '?': {
                            const char* result = match(ms, s + 1, ep + 1);
                            if (result != nullptr) {
                                s = result;
                            } else {
                                p = ep + 1;
                                goto init;
                            }
                            break;
                        }
                        case '+':
                            s = max_expand(ms, s + 1, p, ep);
                            break;
                        case '*':
                            s = max_expand(ms, s, p, ep);
                            break;
                        case '-':
                            s = min_expand(ms, s, p, ep);
                            break;
                        default:
                            s++;
                            p = ep;
                            goto init;
                    }
                }
                break;
            }
        }
    }
    ms->match_depth++;
    return s;
}

// ---- Captures ----

// Pushes the position of a position capture and returns kCapturePosition; else sets *cap.
std::ptrdiff_t get_one_capture(MatchState* ms, int i, const char* s, const char* e, const char** cap) {
    if (i >= ms->level) {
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
    if (len != kCapturePosition) lua_pushlstring(ms->L, cap, static_cast<std::size_t>(len));
}

// With s null (find) only the captures are pushed, none when there are none.
int push_captures(MatchState* ms, const char* s, const char* e) {
    const int levels = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
    luaL_checkstack(ms->L, levels, "too many captures");
    for (int i = 0; i < levels; ++i) push_one_capture(ms, i, s, e);
    return levels;
}

// ---- string.find, string.match, string.gmatch, string.gsub ----

bool has_no_specials(const char* p, std::size_t length) {
    std::size_t upto = 0;
    do {
        if (std::strpbrk(p + upto, kSpecials) != nullptr) return false;
        upto += std::strlen(p + upto) + 1;  // there may be more after an embedded zero
    } while (upto <= length);
    return true;
}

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
    return length + static_cast<std::size_t>(pos) + 1;
}

int find_aux(lua_State* L, bool find) {
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
    if (init > ls) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) != 0 || has_no_specials(p, lp))) {
        // memmem is linear; a naive search is quadratic in the worst case.
        const void* found = lp == 0 ? s + init : memmem(s + init, ls - init, p, lp);
        if (found != nullptr) {
            const auto start = static_cast<const char*>(found) - s;
            lua_pushinteger(L, start + 1);
            lua_pushinteger(L, static_cast<lua_Integer>(start + lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char* s1 = s + init;
        const bool anchor = *p == '^';
        if (anchor) {
            p++;
            lp--;
        }
        prepare_state(&ms, L, s, ls, p, lp);
        do {
            ms.level = 0;
            const char* result = match(&ms, s1, p);
            if (result != nullptr) {
                if (find) {
                    lua_pushinteger(L, (s1 - s) + 1);
                    lua_pushinteger(L, result - s);
                    return push_captures(&ms, nullptr, nullptr) + 2;
                }
                return push_captures(&ms, s1, result);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int str_find(lua_State* L) { return find_aux(L, true); }
int str_match(lua_State* L) { return find_aux(L, false); }

struct GmatchState {
    const char* src;        // where the next search starts
    const char* p;
    const char* last_match;  // end of the previous match
    MatchState ms;
};

int gmatch_next(lua_State* L) {
    auto* gm = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    gm->ms.L = L;
    gm->ms.steps_left = kStepsPerCheck;
    for (const char* src = gm->src; src <= gm->ms.src_end; src++) {
        gm->ms.level = 0;
        const char* e = match(&gm->ms, src, gm->p);
        if (e != nullptr && e != gm->last_match) {
            gm->src = gm->last_match = e;
            return push_captures(&gm->ms, src, e);
        }
    }
    return 0;
}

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
    lua_pushcclosure(L, gmatch_next, 3);
    return 1;
}

void add_replacement_string(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    const char* p;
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
            if (len == kCapturePosition)
                luaL_addvalue(b);
            else
                luaL_addlstring(b, cap, static_cast<std::size_t>(len));
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
        }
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
            push_one_capture(ms, 0, s, e);
            lua_gettable(L, 3);
            break;
        default:  // a number or a string
            add_replacement_string(ms, b, s, e);
            return true;
    }
    if (lua_toboolean(L, -1) == 0) {  // nil or false keeps the original text
        lua_pop(L, 1);
        luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        return false;
    }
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
            changed = add_replacement(&ms, &b, src, e, replacement_type) || changed;
            src = last_match = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, static_cast<std::size_t>(ms.src_end - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, replacements);
    return 2;
}

// ---- string.rep ----

// The stock limit on one result of string.rep.
constexpr std::size_t kMaxRepSize = static_cast<std::size_t>(INT_MAX);

int str_rep(lua_State* L) {
    std::size_t l = 0;
    std::size_t lsep = 0;
    const char* s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char* sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0 || l + lsep == 0) {
        // An empty result needs no copies, however many were asked for.
        lua_pushliteral(L, "");
        return 1;
    }
    if (l + lsep < l || l + lsep > kMaxRepSize / static_cast<std::size_t>(n))
        return luaL_error(L, "resulting string too large");
    const std::size_t total = static_cast<std::size_t>(n) * l + static_cast<std::size_t>(n - 1) * lsep;
    luaL_Buffer b;
    char* p = luaL_buffinitsize(L, &b, total);
    for (lua_Integer k = 1; k < n; ++k) {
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

// ---- table.move, table.insert, table.remove, table.concat, table.sort ----
// A table's length can come from a __len metamethod and its elements from C functions set as
// __index/__newindex, so their loops can run for any count without entering Lua code.

constexpr int kTableRead = 1;
constexpr int kTableWrite = 2;
constexpr int kTableLength = 4;

bool has_field(lua_State* L, const char* key, int n) {
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

// A table, or a value whose metatable gives the access it needs.
void check_table(lua_State* L, int arg, int what) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    int n = 1;
    if (lua_getmetatable(L, arg) != 0 && ((what & kTableRead) == 0 || has_field(L, "__index", ++n)) &&
        ((what & kTableWrite) == 0 || has_field(L, "__newindex", ++n)) &&
        ((what & kTableLength) == 0 || has_field(L, "__len", ++n))) {
        lua_pop(L, n);
    } else {
        luaL_checktype(L, arg, LUA_TTABLE);
    }
}

lua_Integer checked_length(lua_State* L, int what) {
    check_table(L, 1, what | kTableLength);
    return luaL_len(L, 1);
}

// Counts loop steps and checks the deadline every kStepsPerCheck of them.
struct StepCounter {
    lua_State* L;
    int left = kStepsPerCheck;
    void step() {
        if (--left > 0) return;
        left = kStepsPerCheck;
        check_deadline(L);
    }
};

int table_move(lua_State* L) {
    const lua_Integer f = luaL_checkinteger(L, 2);
    const lua_Integer e = luaL_checkinteger(L, 3);
    const lua_Integer t = luaL_checkinteger(L, 4);
    const int destination = lua_isnoneornil(L, 5) ? 1 : 5;
    check_table(L, 1, kTableRead);
    check_table(L, destination, kTableWrite);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        const lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        const bool forward =
            t > e || t <= f || (destination != 1 && lua_compare(L, 1, destination, LUA_OPEQ) == 0);
        for (lua_Integer k = 0; k < n; ++k) {
            if ((k & (kStepsPerCheck - 1)) == kStepsPerCheck - 1) check_deadline(L);
            const lua_Integer i = forward ? k : n - 1 - k;
            lua_geti(L, 1, f + i);
            lua_seti(L, destination, t + i);
        }
    }
    lua_pushvalue(L, destination);
    return 1;
}

int table_insert(lua_State* L) {
    const lua_Integer size = checked_length(L, kTableRead | kTableWrite);
    const lua_Integer e = static_cast<lua_Integer>(static_cast<lua_Unsigned>(size) + 1u);  // first empty element
    lua_Integer pos = e;
    switch (lua_gettop(L)) {
        case 2:
            break;
        case 3: {
            pos = luaL_checkinteger(L, 2);
            luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2,
                          "position out of bounds");
            StepCounter steps{L};
            for (lua_Integer i = e; i > pos; --i) {
                steps.step();
                lua_geti(L, 1, i - 1);
                lua_seti(L, 1, i);
            }
            break;
        }
        default:
            return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

int table_remove(lua_State* L) {
    const lua_Integer size = checked_length(L, kTableRead | kTableWrite);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                      "position out of bounds");
    lua_geti(L, 1, pos);
    StepCounter steps{L};
    for (; pos < size; ++pos) {
        steps.step();
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

void add_concat_field(lua_State* L, luaL_Buffer* b, lua_Integer i) {
    lua_geti(L, 1, i);
    if (lua_isstring(L, -1) == 0)
        luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                   static_cast<LUAI_UACINT>(i));
    luaL_addvalue(b);
}

int table_concat(lua_State* L) {
    lua_Integer last = checked_length(L, kTableRead);
    std::size_t lsep = 0;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    StepCounter steps{L};
    for (; i < last; ++i) {
        steps.step();
        add_concat_field(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
    }
    if (i == last) add_concat_field(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

// The stock quicksort, with its pivot choices and error texts, counting its comparisons.
using SortIndex = unsigned int;
constexpr SortIndex kRandomizeLimit = 100u;

struct Sorter {
    lua_State* L;
    StepCounter steps{L};

    void set2(SortIndex i, SortIndex j) {
        lua_seti(L, 1, i);
        lua_seti(L, 1, j);
    }

    bool less(int a, int b) {
        steps.step();
        if (lua_isnil(L, 2)) return lua_compare(L, a, b, LUA_OPLT) != 0;
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1);
        lua_pushvalue(L, b - 2);
        lua_call(L, 2, 1);
        const bool result = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return result;
    }

    SortIndex partition(SortIndex lo, SortIndex up) {
        SortIndex i = lo;
        SortIndex j = up - 1;
        for (;;) {
            while (lua_geti(L, 1, ++i), less(-1, -2)) {
                if (i == up - 1) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_geti(L, 1, --j), less(-3, -1)) {
                if (j < i) luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 1);
                set2(up - 1, i);
                return i;
            }
            set2(i, j);
        }
    }

    static SortIndex choose_pivot(SortIndex lo, SortIndex up, unsigned int rnd) {
        const SortIndex r4 = (up - lo) / 4;
        return rnd % (r4 * 2) + (lo + r4);
    }

    static unsigned int randomize_pivot() {
        const std::clock_t c = std::clock();
        const std::time_t t = std::time(nullptr);
        unsigned int buffer[(sizeof c + sizeof t) / sizeof(unsigned int) + 1] = {};
        std::memcpy(buffer, &c, sizeof c);
        std::memcpy(reinterpret_cast<char*>(buffer) + sizeof c, &t, sizeof t);
        unsigned int rnd = 0;
        for (unsigned int word : buffer) rnd += word;
        return rnd;
    }

    void sort(SortIndex lo, SortIndex up, unsigned int rnd) {
        while (lo < up) {
            lua_geti(L, 1, lo);
            lua_geti(L, 1, up);
            if (less(-1, -2)) {
                set2(lo, up);
            } else {
                lua_pop(L, 2);
            }
            if (up - lo == 1) break;
            SortIndex p = (up - lo < kRandomizeLimit || rnd == 0) ? (lo + up) / 2 : choose_pivot(lo, up, rnd);
            lua_geti(L, 1, p);
            lua_geti(L, 1, lo);
            if (less(-2, -1)) {
                set2(p, lo);
            } else {
                lua_pop(L, 1);
                lua_geti(L, 1, up);
                if (less(-1, -2)) {
                    set2(p, up);
                } else {
                    lua_pop(L, 2);
                }
            }
            if (up - lo == 2) break;
            lua_geti(L, 1, p);
            lua_pushvalue(L, -1);
            lua_geti(L, 1, up - 1);
            set2(p, up - 1);
            p = partition(lo, up);
            SortIndex n;
            if (p - lo < up - p) {
                sort(lo, p - 1, rnd);
                n = p - lo;
                lo = p + 1;
            } else {
                sort(p + 1, up, rnd);
                n = up - p;
                up = p - 1;
            }
            if ((up - lo) / 128 > n) rnd = randomize_pivot();
        }
    }
};

int table_sort(lua_State* L) {
    const lua_Integer n = checked_length(L, kTableRead | kTableWrite);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        Sorter sorter{L};
        sorter.sort(1, static_cast<SortIndex>(n), 0);
    }
    return 0;
}

void set_field(lua_State* L, const char* library, const char* name, lua_CFunction fn) {
    lua_getglobal(L, library);
    lua_pushcfunction(L, fn);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

}  // namespace

void open_bounded_library(lua_State* L) {
    set_field(L, LUA_STRLIBNAME, "find", str_find);
    set_field(L, LUA_STRLIBNAME, "match", str_match);
    set_field(L, LUA_STRLIBNAME, "gmatch", str_gmatch);
    set_field(L, LUA_STRLIBNAME, "gsub", str_gsub);
    set_field(L, LUA_STRLIBNAME, "rep", str_rep);
    set_field(L, LUA_TABLIBNAME, "move", table_move);
    set_field(L, LUA_TABLIBNAME, "insert", table_insert);
    set_field(L, LUA_TABLIBNAME, "remove", table_remove);
    set_field(L, LUA_TABLIBNAME, "concat", table_concat);
    set_field(L, LUA_TABLIBNAME, "sort", table_sort);
}

}  // namespace lumavant::effects::lua
