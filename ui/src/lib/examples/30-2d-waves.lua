-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"intensity","name":"Intensity","param_type":{"type":"Float","config":{"default":1,"min":0.3,"max":2,"step":0.05}},"automatable":true}]
-- 2D: ocean surface waves

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_intensity = param_intensity or 1

function render()
  local t = time * param_speed
  for i = 0, led_count - 1 do
    local x, y = pos_x(i), pos_y(i)
    local h = 0.5 * sin(x * 8 + t * 1.5) + 0.3 * sin(x * 13 - t * 1.1 + y * 3) + 0.2 * sin((x + y) * 5 + t * 0.7)
    local value = clamp((0.5 + 0.5 * h) * param_intensity, 0, 1)
    set_led_hsv(i, 190 + 30 * h, 0.85, 0.2 + 0.8 * value)
  end
end
