-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"hue_shift","name":"Hue Shift","param_type":{"type":"Float","config":{"default":0,"min":-180,"max":180,"step":5}},"automatable":true}]
-- Northern lights

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_hue_shift = param_hue_shift or 0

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

function render()
  for i = 0, led_count - 1 do
    local band = noise(i * 0.05, time * param_speed * 0.2)
    local glow = noise(i * 0.08 + 5, time * param_speed * 0.3)
    local hue = fmod(120 + 160 * band + param_hue_shift, 360)
    set_led_hsv(i, hue, 0.85, 0.15 + 0.85 * glow * glow)
  end
end
