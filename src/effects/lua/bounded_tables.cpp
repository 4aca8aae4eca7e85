/*
 * Replaces five functions of Lua's table library with versions whose loops keep reaching a
 * deadline check, even over a huge length reported by __len. Before touching elements, each
 * function checks that its table argument supports the accesses it needs. Elements then go through
 * lua_geti and lua_seti, which honour metamethods and so may raise at any step. Sorting runs
 * through Sorter, which keeps its operands on the Lua stack and depends on their exact positions.
 * open_bounded_tables installs the set.
 */
#include "effects/lua/bounded_tables.h"

#include <climits>
#include <ctime>
#include <cstring>

#include "effects/lua/deadline_steps.h"
#include "effects/lua/lua_state.h"

// Everything here runs inside Lua calls and may raise: plain C-style data only.
namespace lumavant::effects::lua {

namespace {

// Bit flags for check_table, combined with |. Each one asks for a metamethod when the argument is
// not a plain table.
constexpr int kTableRead = 1;
constexpr int kTableWrite = 2;
constexpr int kTableLength = 4;

// n is the metatable's distance from the top once the key is pushed. The value found, even nil,
// takes the key's place, so each call leaves the stack one deeper.
bool has_field(lua_State* L, const char* key, int n) {
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

// A table, or a value whose metatable gives the access it needs.
void check_table(lua_State* L, int arg, int what) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    // Counts the values to pop: the metatable plus one per lookup. Since ++n runs before each
    // lookup, it is also the offset has_field needs: 2 for the first field, 3 for the second.
    int n = 1;
    if (lua_getmetatable(L, arg) != 0 && ((what & kTableRead) == 0 || has_field(L, "__index", ++n)) &&
        ((what & kTableWrite) == 0 || has_field(L, "__newindex", ++n)) &&
        ((what & kTableLength) == 0 || has_field(L, "__len", ++n))) {
        lua_pop(L, n);
    } else {
        // Raises here, as the argument is known not to be a table, so the values left on the stack
        // need no popping.
        luaL_checktype(L, arg, LUA_TTABLE);
    }
}

// Leaves the stack as it found it, so table_insert can still count its arguments afterwards.
// luaL_len calls __len and raises if the result is not an integer.
lua_Integer checked_length(lua_State* L, int what) {
    check_table(L, 1, what | kTableLength);
    return luaL_len(L, 1);
}

int table_move(lua_State* L) {
    const lua_Integer f = luaL_checkinteger(L, 2);
    const lua_Integer e = luaL_checkinteger(L, 3);
    const lua_Integer t = luaL_checkinteger(L, 4);
    const int destination = lua_isnoneornil(L, 5) ? 1 : 5;
    check_table(L, 1, kTableRead);
    check_table(L, destination, kTableWrite);
    if (e >= f) {
        // Keeps n from overflowing. With f = -1 and e = LUA_MAXINTEGER - 1 the count would be
        // LUA_MAXINTEGER + 1, so the call is refused.
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        const lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        // Copying upwards is wrong only when the target starts inside the source range of the same
        // table. With f = 1, e = 3, t = 2 it would spread element 1 everywhere, so the copy runs 3
        // to 4, 2 to 3, 1 to 2.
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
    // Added as unsigned because a __len result of LUA_MAXINTEGER would overflow a signed addition.
    const lua_Integer e = static_cast<lua_Integer>(static_cast<lua_Unsigned>(size) + 1u);  // first empty element
    lua_Integer pos = e;
    switch (lua_gettop(L)) {
        case 2:
            break;
        case 3: {
            pos = luaL_checkinteger(L, 2);
            // One unsigned comparison accepts 1 to e: a pos of 0 wraps to a huge value and fails.
            luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2,
                          "position out of bounds");
            StepCounter steps{L};
            // Shifts from the top down so no element is overwritten before it is copied. The new
            // value stays on top of the stack throughout, ready for the final lua_seti.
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
    // Position size + 1 is accepted too. An empty table with no position given has pos equal to
    // size, 0, and skips the test.
    if (pos != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                      "position out of bounds");
    // The removed value stays on the stack below the shifting work and becomes the result.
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
    // The last element is added after the loop, so it gets no separator and i is never advanced
    // past LUA_MAXINTEGER.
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
    // Declared after L, which initializes it. The one counter serves every recursion level, so
    // comparisons add up over the whole sort.
    StepCounter steps{L};

    void set2(SortIndex i, SortIndex j) {
        lua_seti(L, 1, i);
        lua_seti(L, 1, j);
    }

    // a and b are negative stack indices. Pushing the function moves a down by one, and pushing
    // the first operand as well moves b down by two, hence a - 1 and b - 2.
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

    // Expects the pivot on top of the stack and also at up - 1, with the element at lo not above
    // it. Those two elements stop the scans; running past them means the comparison function is
    // inconsistent, which raises. Consumes the pivot copy.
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

    // Picks from the middle half of the range: lo = 1 and up = 201 give r4 = 50 and a pivot from
    // 51 to 150. A range under 4 would make the modulus zero, but sort calls this only from
    // kRandomizeLimit up.
    static SortIndex choose_pivot(SortIndex lo, SortIndex up, unsigned int rnd) {
        const SortIndex r4 = (up - lo) / 4;
        return rnd % (r4 * 2) + (lo + r4);
    }

    static unsigned int randomize_pivot() {
        const std::clock_t c = std::clock();
        const std::time_t t = std::time(nullptr);
        // The extra word rounds the size up, and zeroing gives the bytes that neither copy fills a
        // defined value.
        unsigned int buffer[(sizeof c + sizeof t) / sizeof(unsigned int) + 1] = {};
        std::memcpy(buffer, &c, sizeof c);
        std::memcpy(reinterpret_cast<char*>(buffer) + sizeof c, &t, sizeof t);
        unsigned int rnd = 0;
        for (unsigned int word : buffer) rnd += word;
        return rnd;
    }

    // Puts the elements at lo and up in order.
    void order_ends(SortIndex lo, SortIndex up) {
        lua_geti(L, 1, lo);
        lua_geti(L, 1, up);
        if (less(-1, -2)) {
            set2(lo, up);
        } else {
            lua_pop(L, 2);
        }
    }

    // Puts the element at p between those at lo and up.
    void order_pivot(SortIndex p, SortIndex lo, SortIndex up) {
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
    }

    // Swaps the pivot at p with the element at up - 1, keeps a copy of it on the stack for
    // partition, and returns where partition leaves it.
    SortIndex partition_around(SortIndex p, SortIndex lo, SortIndex up) {
        lua_geti(L, 1, p);
        lua_pushvalue(L, -1);
        lua_geti(L, 1, up - 1);
        set2(p, up - 1);
        return partition(lo, up);
    }

    // Sorts the elements lo..up: recurses into the smaller part and loops on the larger one.
    void sort(SortIndex lo, SortIndex up, unsigned int rnd) {
        while (lo < up) {
            order_ends(lo, up);
            if (up - lo == 1) break;
            SortIndex p = (up - lo < kRandomizeLimit || rnd == 0) ? (lo + up) / 2 : choose_pivot(lo, up, rnd);
            order_pivot(p, lo, up);
            if (up - lo == 2) break;
            p = partition_around(p, lo, up);
            SortIndex n;
            // Recursing only into the smaller part keeps the depth logarithmic in the element
            // count. Here n becomes that part's size.
            if (p - lo < up - p) {
                sort(lo, p - 1, rnd);
                n = p - lo;
                lo = p + 1;
            } else {
                sort(p + 1, up, rnd);
                n = up - p;
                up = p - 1;
            }
            // A very uneven split, such as 9 elements against a remaining span of 1280, switches
            // later large ranges to a varied pivot.
            if ((up - lo) / 128 > n) rnd = randomize_pivot();
        }
    }
};

int table_sort(lua_State* L) {
    const lua_Integer n = checked_length(L, kTableRead | kTableWrite);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        // Fills slot 2 with nil when no function was given, which is what less tests for.
        lua_settop(L, 2);
        Sorter sorter{L};
        sorter.sort(1, static_cast<SortIndex>(n), 0);
    }
    return 0;
}

const luaL_Reg kBoundedTables[] = {
    {"move", table_move},     {"insert", table_insert}, {"remove", table_remove},
    {"concat", table_concat}, {"sort", table_sort},     {nullptr, nullptr},
};

}  // namespace

void open_bounded_tables(lua_State* L) {
    lua_getglobal(L, LUA_TABLIBNAME);
    luaL_setfuncs(L, kBoundedTables, 0);
    lua_pop(L, 1);
}

}  // namespace lumavant::effects::lua
