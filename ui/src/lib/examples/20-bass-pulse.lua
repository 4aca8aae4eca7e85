-- @params: [{"id":"sensitivity","name":"Sensitivity","param_type":{"type":"Float","config":{"default":1,"min":0.2,"max":3,"step":0.1}},"automatable":true},{"id":"min_brightness","name":"Min Brightness","param_type":{"type":"Float","config":{"default":0.2,"min":0,"max":0.8,"step":0.01}},"automatable":true}]
-- Audio: LEDs pulse with the bass level

-- The defaults while the slot holds no values; its values replace them on every frame.
param_sensitivity = param_sensitivity or 1
param_min_brightness = param_min_brightness or 0.2

function render()
  local level = clamp(audio_bass * param_sensitivity, 0, 1)
  local value = lerp(param_min_brightness, 1, level)
  for i = 0, led_count - 1 do
    set_led_hsv(i, 280 - 60 * level, 1, value)
  end
end
