-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"warmth","name":"Warmth","param_type":{"type":"Float","config":{"default":0.15,"min":0,"max":1,"step":0.01}},"automatable":true}]
-- Soft random twinkling

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_warmth = param_warmth or 0.15

local function hash(a, b)
  local x = sin(a * 127.1 + b * 311.7) * 43758.5453
  return x - floor(x)
end

function render()
  local g = lerp(0.95, 0.7, param_warmth)
  local b = lerp(1.0, 0.35, param_warmth)
  for i = 0, led_count - 1 do
    local rate = 0.5 + hash(i, 1) * 1.5
    local wave = 0.5 + 0.5 * sin(time * param_speed * rate * 2 * pi + hash(i, 2) * 2 * pi)
    local value = wave * wave * wave
    set_led_rgb(i, value, value * g, value * b)
  end
end
