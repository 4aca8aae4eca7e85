-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0,"max":5,"step":0.1}},"automatable":true},{"id":"density","name":"Density","param_type":{"type":"Float","config":{"default":1,"min":0.2,"max":5,"step":0.1}},"automatable":true}]
-- Animated rainbow gradient along the strip

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_density = param_density or 1

function render()
  local n = max(1, led_count)
  for i = 0, led_count - 1 do
    local hue = fmod(i / n * 360 * param_density + time * 60 * param_speed, 360)
    set_led_hsv(i, hue, 1, 1)
  end
end
