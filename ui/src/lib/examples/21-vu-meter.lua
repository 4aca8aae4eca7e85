-- @params: [{"id":"sensitivity","name":"Sensitivity","param_type":{"type":"Float","config":{"default":1,"min":0.2,"max":3,"step":0.1}},"automatable":true}]
-- Audio: volume level meter, green to yellow to red

-- The defaults while the slot holds no values; its values replace them on every frame.
param_sensitivity = param_sensitivity or 1

function render()
  local level = clamp(audio_volume * param_sensitivity, 0, 1)
  local lit = floor(level * led_count + 0.5)
  local last = max(1, led_count - 1)
  for i = 0, led_count - 1 do
    if i < lit then
      set_led_hsv(i, 120 * (1 - i / last), 1, 1)
    else
      set_led_rgb(i, 0, 0, 0)
    end
  end
end
