-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"saturation","name":"Saturation","param_type":{"type":"Float","config":{"default":0.8,"min":0,"max":1,"step":0.01}},"automatable":true}]
-- Slow colour change of all LEDs together

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_saturation = param_saturation or 0.8

function render()
  local hue = fmod(time * param_speed * 20, 360)
  for i = 0, led_count - 1 do
    set_led_hsv(i, hue, param_saturation, 1)
  end
end
