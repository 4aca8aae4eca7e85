-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"min_brightness","name":"Min Brightness","param_type":{"type":"Float","config":{"default":0,"min":0,"max":0.9,"step":0.01}},"automatable":true}]
-- Pulsing breathing light

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_min_brightness = param_min_brightness or 0

function render()
  local breath = 0.5 - 0.5 * cos(time * param_speed * 2 * pi)
  local value = lerp(param_min_brightness, 1, breath)
  for i = 0, led_count - 1 do
    set_led_hsv(i, 210, 0.6, value)
  end
end
