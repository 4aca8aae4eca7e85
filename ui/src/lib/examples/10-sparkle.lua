-- @params: [{"id":"density","name":"Density","param_type":{"type":"Float","config":{"default":0.05,"min":0,"max":0.5,"step":0.01}},"automatable":true},{"id":"hue","name":"Hue","param_type":{"type":"Float","config":{"default":45,"min":0,"max":360,"step":1}},"automatable":true}]
-- Random sparkles

-- The defaults while the slot holds no values; its values replace them on every frame.
param_density = param_density or 0.05
param_hue = param_hue or 45

local function hash(a, b)
  local x = sin(a * 127.1 + b * 311.7) * 43758.5453
  return x - floor(x)
end

function render()
  local steps = time * 20
  local step = floor(steps)
  local fade = 1 - (steps - step)
  for i = 0, led_count - 1 do
    if hash(i, step) < param_density then
      set_led_hsv(i, param_hue, 0.5, fade)
    else
      set_led_rgb(i, 0, 0, 0)
    end
  end
end
