-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"intensity","name":"Intensity","param_type":{"type":"Float","config":{"default":1,"min":0.3,"max":2,"step":0.05}},"automatable":true}]
-- 2D: flames rising from bottom to top

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_intensity = param_intensity or 1

local function hash(a, b)
  local x = sin(a * 127.1 + b * 311.7) * 43758.5453
  return x - floor(x)
end

-- Smooth value noise on the integer lattice, 0 to 1.
local function noise(x, y)
  local xi, yi = floor(x), floor(y)
  local fx, fy = x - xi, y - yi
  fx = fx * fx * (3 - 2 * fx)
  fy = fy * fy * (3 - 2 * fy)
  local top = lerp(hash(xi, yi), hash(xi + 1, yi), fx)
  local bottom = lerp(hash(xi, yi + 1), hash(xi + 1, yi + 1), fx)
  return lerp(top, bottom, fy)
end

-- Black through red and yellow to white.
local function set_heat(i, heat)
  set_led_rgb(i, clamp(heat * 3, 0, 1), clamp(heat * 3 - 1, 0, 1), clamp(heat * 3 - 2, 0, 1))
end

function render()
  for i = 0, led_count - 1 do
    local x = pos_x(i)
    local above = 1 - pos_y(i)  -- 0 at the bottom row, 1 at the top
    local flame = 0.5 + 0.5 * noise(x * 6, above * 4 - time * param_speed * 2)
    local heat = (1 - above * 1.1) * param_intensity * flame * 1.3
    set_heat(i, clamp(heat, 0, 1))
  end
end
