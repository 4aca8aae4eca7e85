-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"intensity","name":"Intensity","param_type":{"type":"Float","config":{"default":1,"min":0.3,"max":2,"step":0.05}},"automatable":true}]
-- Blue-green ocean waves

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_intensity = param_intensity or 1

function render()
  for i = 0, led_count - 1 do
    local swell = 0.5 + 0.5 * sin(i * 0.25 - time * param_speed * 2)
    local ripple = 0.5 + 0.5 * sin(i * 0.61 + time * param_speed * 1.3)
    local hue = 170 + 40 * ripple
    local value = clamp((0.3 + 0.7 * swell) * 0.8 * param_intensity, 0, 1)
    set_led_hsv(i, hue, 0.9, value)
  end
end
