-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":0.8,"min":0.1,"max":3,"step":0.029}},"automatable":true},{"id":"wave_freq","name":"Wave Frequency","param_type":{"type":"Float","config":{"default":1,"min":0.5,"max":3,"step":0.025}},"automatable":true},{"id":"intensity","name":"Intensity","param_type":{"type":"Float","config":{"default":1,"min":0,"max":2,"step":0.02}},"automatable":true}]
-- Multi-layer plasma waves

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 0.8
param_wave_freq = param_wave_freq or 1
param_intensity = param_intensity or 1

function render()
  local n = max(1, led_count)
  local t = time * param_speed
  for i = 0, led_count - 1 do
    local x = i / n
    local a = sin(x * param_wave_freq * 10 + t * 2)
    local b = sin(x * param_wave_freq * 23 - t * 3)
    local c = sin((x + t * 0.5) * param_wave_freq * 7)
    local s = (a + b + c) / 3
    local hue = fmod(s * 180 + t * 40, 360)
    set_led_hsv(i, hue, 1, clamp(param_intensity * (0.6 + 0.4 * s), 0, 1))
  end
end
